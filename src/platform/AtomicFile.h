// Replacing a file's whole content so that a reader sees either the old or the new bytes, never a mix.
#pragma once

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Writes `bytes` beside `path` and renames them into place (QSaveFile, which fsyncs the new file
// and keeps the permissions of the file it replaces), checking the fsync of the new bytes, then
// flushes the folder. A failure leaves the old file as it was. Throws AppError with the system's
// description; a folder that will not flush is logged instead, as the new content is in place by
// then. Runs on the caller's thread.
void write(const QString& path, const QByteArray& bytes);

} // namespace AtomicFile
