/*
 * Waits for a cloud file by requesting its content, then polling its state on disk, which alone
 * decides when the wait ends well.
 */
#include "media/CloudFiles.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/DatalessFiles.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <thread>

namespace CloudFiles {

bool isPlaceholder(const QUrl& url) {
    const QString path = Url::path(url);
    return !path.isEmpty() && DatalessFiles::isDataless(path);
}

void ensureDownloaded(const QUrl& url, double timeout, const std::function<bool()>& isCancelled) {
    if (!isPlaceholder(url)) return;
    const QString path = Url::path(url);
    DatalessFiles::startFetching(path);
    DatalessFiles::touchFirstByte(path);

    using Clock = std::chrono::steady_clock;
    // A non-finite or huge timeout means no deadline rather than an overflowing one.
    const bool hasDeadline = std::isfinite(timeout) && timeout < 1e9;
    // The clock starts after the two calls above, so time spent in them doesn't count towards
    // `timeout`. Without a deadline the 0 is only a value that converts safely, and it is never
    // compared.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hasDeadline ? timeout : 0));
    while (isPlaceholder(url)) {
        if (isCancelled && isCancelled()) throw CancellationError();
        if (hasDeadline && Clock::now() > deadline)
            throw BrindlowError(
                downloadTimedOut,
                QStringLiteral("\u201C%1\u201D is only in iCloud and didn't finish downloading. "
                               "Check your internet connection and try again.")
                    .arg(QFileInfo(path).fileName()));
        // Cancellation and the deadline are noticed only between sleeps: a timeout of 1.2 s fails
        // at about 1.5 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

} // namespace CloudFiles
