/*
 * Creates uniquely named folders, fills them with test files and deletes them by raw name bytes;
 * patternBytes() supplies repeatable content.
 */
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

TempFolder::TempFolder(const QString& parent)
    : dir_((parent.isEmpty() ? QDir::tempPath() : parent) + QStringLiteral("/brindlow-XXXXXX")) {
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
    // From here on, deleting the folder is left to removeTree() in the destructor.
    dir_.setAutoRemove(false);
}

TempFolder::~TempFolder() {
    removeTree(dir_.path());
}

void removeTree(const QString& path) {
    std::error_code error;
    // The error_code overload reports file system failures instead of throwing, which matters
    // because a destructor calls this.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
}

QString TempFolder::file(const QString& relative) const {
    const QString full = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    return full;
}

QString TempFolder::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = file(relative);
    QFile out(full);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + full.toStdString());
    return full;
}

QByteArray patternBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The + 1 gives seed 0 a nonzero state, since xorshift never leaves zero: state 1 steps to
    // 0x42021, so the first byte is 0x21.
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xff);
    }
    return bytes;
}
