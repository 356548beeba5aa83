#include "platform/files/MoveIfFree.h"

#include "platform/files/FileOps.h"

namespace FileOps {

namespace {
struct NameTaken {};
} // namespace

bool moveIfFree(const QString& source, const QString& target, FolderFlush flush) {
    try {
        // move() asks for another name only when the rename found the target taken.
        move(
            source, target, [](const QString&) -> QString { throw NameTaken{}; }, flush);
        return true;
    } catch (const NameTaken&) {
        return false;
    }
}

} // namespace FileOps
