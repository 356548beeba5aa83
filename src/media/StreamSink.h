// Receives the bytes of one photo-library resource: hashes them and writes them to every destination.
#pragma once

#include "platform/files/FileOps.h"
#include "platform/files/Sha256.h"

#include <QByteArrayView>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Chunks arrive on the library's thread; write() runs wholly under the sink's lock, so the hash,
// the writes, the byte count and the progress call of one chunk never overlap another's, and the
// caller's progress callback runs with that lock held. The first failure (a write error, or the
// cancellation predicate answering true) is recorded and every later chunk is dropped.
class StreamSink {
public:
    // Takes ownership of `files` (one per destination).
    StreamSink(std::vector<FileOps::NewFile> files, std::function<void(qint64)> progress,
               std::function<bool()> isCancelled);
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // Never throws; failures land in error().
    void write(QByteArrayView chunk);
    // Closes every file, ignoring errors.
    void closeAll();
    // Forces every file's data to the device, then closes it; errors are ignored (the caller reads
    // every copy back before trusting it).
    void syncAndClose();

    qint64 bytes() const;
    std::exception_ptr error() const;
    // The SHA-256 of everything received so far, as lower-case hex; the running state is kept.
    QString digest() const;

private:
    mutable std::mutex lock_;
    Sha256 hasher_;
    std::vector<FileOps::NewFile> files_;
    std::function<void(qint64)> progress_;
    std::function<bool()> isCancelled_;
    qint64 bytes_ = 0;
    std::exception_ptr error_;
};
