#include "platform/files/AtomicFile.h"

#include "core/Errors.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"

#include <QFileInfo>

namespace AtomicFile {

void write(const QString& path, const QByteArray& bytes) {
    // Renamed over the name from a hidden file of its own rather than through QSaveFile, which
    // writes through a link standing at the name into whatever file it points at.
    const QString folder = QFileInfo(path).absolutePath();
    DriveFiles::replaceFile(folder, QFileInfo(path).absoluteFilePath(), bytes);
}

QString writeNew(const QString& path, const QByteArray& bytes, const FileOps::NextName& nextName) {
    const QFileInfo info(path);
    const QString hidden = info.absolutePath() + QLatin1Char('/') + DriveFiles::newWorkName(info.fileName());
    FileOps::NewFile file = FileOps::createExclusive(hidden);
    try {
        file.writeAll(bytes);
        file.flush();
        file.close();
        return FileOps::move(hidden, path, nextName);
    } catch (...) {
        FileOps::removeFile(hidden);
        throw;
    }
}

} // namespace AtomicFile
