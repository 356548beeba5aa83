/*
 * Keeps the engine's cancellation flag behind a mutex, since another thread may set it mid-run,
 * and forwards JPEG writing.
 */
#include "archive/Archiver.h"

#include "media/JpegWriter.h"

Archiver::Archiver(Catalog& catalog) : catalog_(catalog) {}

void Archiver::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool Archiver::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool Archiver::writeJPEG(const QImage& image, const QUrl& url) {
    return JpegWriter::write(image, url);
}
