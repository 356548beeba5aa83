/*
 * Derives the share done, time left and outcome from the record's counters.
 */
#include "archive/ArchiveProgress.h"

#include <algorithm>

double ArchiveProgress::fraction() const {
    if (bytesTotal <= 0) return 0;
    return std::min(1.0, static_cast<double>(bytesDone) / static_cast<double>(bytesTotal));
}

std::optional<double> ArchiveProgress::eta() const {
    if (bytesPerSecond <= 1.0 || bytesDone >= bytesTotal) return std::nullopt;
    return static_cast<double>(bytesTotal - bytesDone) / bytesPerSecond;
}

bool ArchiveProgress::didNotComplete() const {
    // One skipped item suffices: failed 5, copied 0, skipped 1 gives false unless cancelled or
    // refused.
    return cancelled || refused || (failed >= 1 && copied == 0 && skipped == 0);
}
