#include "platform/AtomicFile.h"

#include "core/Errors.h"

#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace AtomicFile {

void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw AppError(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) throw AppError(file.errorString());
    // QSaveFile syncs too but ignores the result; a full or failing device must fail the write.
    if (::fsync(file.handle()) != 0) throw FileSystemError(errno, path);
    if (!file.commit()) throw AppError(file.errorString());

    // The new content is in place; flushing its name is best effort, as a failure here cannot
    // make the write untrue.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace AtomicFile
