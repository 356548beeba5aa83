// A hint to the system that a file will be read shortly, so the device fetches its first bytes
// into the page cache while the caller is still busy with the file before it.
#pragma once

#include <QString>

namespace ReadSoon {

// Starts reading the first `bytes` of the regular file at `path` (links followed) in the
// background and returns at once. A hint only: a path that cannot be opened, or is no regular
// file, is passed over, and nothing is reported.
void start(const QString& path, qint64 bytes);

} // namespace ReadSoon
