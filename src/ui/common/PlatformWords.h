// The one table of words that name another desktop's keys, programs and settings, and the words this
// desktop uses instead. Every shown text passes through it, so a screen keeps its texts as written.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace PlatformWords {

// `text` with every listed phrase replaced, then key symbols spelt out: "⇧⌘A" → "Shift+Ctrl+A",
// "⌘B or B" → "Ctrl+B or B", "⌘-click" → "Ctrl-click", "Show in Finder" → "Show in File Manager",
// "this Mac" → "this computer", "Free up my iCloud" → "Free up my Photos library". A text without such words
// comes back unchanged, and so does a text already translated (applying it twice changes nothing).
QString text(const QString& text);

// The phrase table, in the order it is applied (longer phrases before the words inside them).
const std::vector<std::pair<QString, QString>>& phrases();

} // namespace PlatformWords
