// SHA-256 of a whole file, the program's content identity, and the text form of digests.
#pragma once

#include "platform/files/FileReader.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <functional>

namespace ContentHasher {

// The most bytes one read asks for; copy and verify loops read in the same steps.
inline constexpr qint64 chunk = 8 * 1024 * 1024;

// The SHA-256 of the file's bytes as 64 lower-case hex digits. Runs on the caller's thread; any
// number may run at once. `isCancelled` is asked before every read, including the one that finds
// the end. With BypassCache::Yes the bytes come from the device, not the page cache, and a file
// larger than one chunk is read one chunk ahead on a helper thread, so the device and the digest
// work at the same time rather than by turns.
// Throws FileSystemError when the file cannot be opened or a read fails (never a partial digest),
// or at once when the path names no regular file (a folder, a named pipe, a device: never waited
// on); CancellationError when the predicate answers true.
QString sha256(const QUrl& url, BypassCache bypassCache = BypassCache::No,
               const std::function<bool()>& isCancelled = {});

// What a receipt records of a file: both digests as lower-case hex, and the bytes read.
struct Digests {
    QString sha256;
    QString sha1;
    qint64 bytes = 0;
};

// The SHA-256 and the SHA-1 of the file from one read, fed to both digests chunk by chunk, so the
// second digest costs no second pass over the drive. Threads, cancellation and errors as sha256().
Digests sha256AndSha1(const QUrl& url, BypassCache bypassCache,
                      const std::function<bool()>& isCancelled = {});

// Bytes as lower-case hex, two digits a byte, no separator.
QString hex(QByteArrayView bytes);

} // namespace ContentHasher
