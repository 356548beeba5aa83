#include "platform/AtomicFile.h"

#include "core/Errors.h"
#include "platform/FileOps.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace AtomicFile {

void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw AppError(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) throw AppError(file.errorString());
    // QSaveFile syncs too but ignores the result; a full or failing device must fail the write.
    FileOps::flushFile(file.handle(), path);
    if (!file.commit()) throw AppError(file.errorString());

    // The new content is in place; a folder that will not flush cannot make the write untrue, so
    // that failure is reported, not thrown.
    try {
        FileOps::flushFolder(QFileInfo(path).absolutePath());
    } catch (const FileSystemError& error) {
        qWarning("The new name of %s may not survive a power cut: %s", qUtf8Printable(path), error.what());
    }
}

QString writeNew(const QString& path, const QByteArray& bytes, const FileOps::NextName& nextName) {
    const QFileInfo info(path);
    const QString hidden = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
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
