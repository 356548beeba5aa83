// Placeholders of a cloud file service: files whose content is not on this disk yet.
#pragma once

#include <QUrl>

#include <functional>

namespace CloudFiles {

// Code of the error ensureDownloaded() throws when time runs out, in the domain "Brindlow".
enum ErrorCode : int { downloadTimedOut = 30 };

// Whether the file's content is only in the cloud (a regular file with a size and no allocated
// blocks; see DatalessFiles). Never fails: any error reading the file's state answers false.
// Safe on any thread.
bool isPlaceholder(const QUrl& url);

// Returns at once when the file is local. Otherwise asks for the content, reads its first byte,
// and then checks every 0.5 s until the file is local: before each sleep a placeholder that has
// not arrived fails with CancellationError when `isCancelled` answers true, then with
// BrindlowError downloadTimedOut once `timeout` seconds have passed, so an arrival always wins over both.
// Blocks by sleeping: never call it on the main thread.
void ensureDownloaded(const QUrl& url, double timeout, const std::function<bool()>& isCancelled);

} // namespace CloudFiles
