// The MHL receipt gathered for one drive during a run: which files were read back from the drive
// and matched, with their size, date and SHA-1, written as an MHL 1.1 hash list.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>

// A plain value. Only files whose read-back matched get an entry. It has no lock: one run's
// thread owns it.
struct MHLReceipt {
    // One finished hash element: its five children.
    struct Hash {
        QString file; // relative to the archive root, components joined by "/"
        qint64 size = 0;
        QDateTime lastModified; // UTC
        QString sha1;           // 40 lower-case hex digits
        QDateTime hashed;       // UTC, just after the read-back

        friend bool operator==(const Hash&, const Hash&) = default;
    };

    // One hash element per file, keyed by its path relative to the archive root; a second entry for
    // a path replaces the first.
    std::map<QString, Hash> entries;
    QDateTime started = QDateTime::currentDateTimeUtc();

    // Reads `file` back past the page cache, once for both digests, and adds or replaces its entry
    // when the SHA-256 equals `expected` (64 lower-case hex digits). `cancelled` is asked between
    // 8 MiB chunks. Runs on the caller's thread. On any failure the receipt is unchanged:
    // RecoveryError "Receipt path is outside the archive." when `file` does not lie under
    // `root`, "Receipt verification failed for <path>." when the digest differs (checked before the
    // size), "MHL 1.1 requires a positive file size for <path>." for an empty file;
    // FileSystemError when the file or its date cannot be read; CancellationError.
    // A path XML 1.0 cannot hold (a control character other than tab, line feed and carriage
    // return, a lone surrogate) gets no entry: nothing is read, and the answer is false so the
    // caller can say so; true once the entry is made.
    bool verify(const QUrl& file, const QUrl& root, const QString& expected,
                const std::function<bool()>& cancelled);
    // As verify(), for a file whose read-back has just been taken elsewhere (the verified copy's):
    // `sha1` and `bytes` are what that read gave; nothing is read but the file's date.
    bool record(const QUrl& file, const QUrl& root, const QString& sha1, qint64 bytes);
    // Whether a receipt can name `path` (see verify).
    static bool canHold(const QString& path);

    // Writes the receipt as "Brindlow_<started>.mhl" into `folder` (with " (n)" before ".mhl" when
    // the name is taken; an existing file is never replaced) and returns the file written; with no
    // entries it writes nothing and returns an empty URL. The file appears whole or not at all.
    // The receipt is not changed and can be written again. Throws FileSystemError when the folder
    // cannot be written. Runs on the caller's thread.
    QUrl write(const QUrl& folder) const;

    // The whole document, finished at `finished`; what write() puts in the file.
    QByteArray document(const QDateTime& finished) const;

    friend bool operator==(const MHLReceipt&, const MHLReceipt&) = default;
};
