// What every self-test family shares: item lookups, file readers, the removal hooks over a TestBox,
// and the scan with metadata that later families start from.
#pragma once

#include "archive/Archiver.h"
#include "media/MediaItem.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace SelfTest {

// The first item, in list order, whose file name (MediaItem::fileName) is exactly `name`; null
// when there is none. The pointer lives as long as the list is not resized.
MediaItem* itemNamed(std::vector<MediaItem>& items, const QString& name);
const MediaItem* itemNamed(const std::vector<MediaItem>& items, const QString& name);

// The items sorted by file name, plain string comparison, stably.
std::vector<const MediaItem*> inFileNameOrder(const std::vector<MediaItem>& items);

// The folder's items from one scan with their capture metadata read; nothing is cancelled.
// Blocks; a background thread's call.
std::vector<MediaItem> scanMeta(const QUrl& folder);

// The file's contents as UTF-8; the empty text when it cannot be read or is not valid UTF-8.
QString text(const QUrl& file);

// The names of the folder's direct entries, hidden ones included, without any ending in ".csv"
// and without "Brindlow Library Backup", sorted; empty for a folder that cannot be read.
QStringList media(const QUrl& folder);

// The lower-case SHA-256 of every regular file below the folder (hidden ones included; links are
// not followed), read through the page cache; files that cannot be hashed are left out, and a
// folder that cannot be listed gives the empty set.
std::set<QString> shaSet(const QUrl& folder);

// What the archive engine handed to a removal hook, shared between the hook, which the engine
// calls on its run's thread, and the family that reads it afterwards. Every member is safe from
// any thread.
class TestBox {
public:
    std::vector<QUrl> urls() const;
    // False once any call was not proven.
    bool allProven() const;
    void reset();

    void add(const std::vector<QUrl>& urls, bool proven);

private:
    mutable std::mutex lock_;
    std::vector<QUrl> urls_; // guarded by lock_
    bool proven_ = true;     // guarded by lock_
};

// Hooks for Archiver::removeHook; none of them removes anything.
// Any call at all leaves the box unproven: removal must not have been reached.
Archiver::RemoveHook refusingHook(std::shared_ptr<TestBox> box);
// A call is proven only when every original has a byte-identical file somewhere below `drive`
// (an original that cannot be read, or a drive folder with no files, is not proven).
Archiver::RemoveHook provingHook(std::shared_ptr<TestBox> box, QUrl drive);
// Records the originals and judges nothing.
Archiver::RemoveHook recordingHook(std::shared_ptr<TestBox> box);

} // namespace SelfTest
