// The user's rename pattern turned into one item's base name, shared by its main file and companions.
#pragma once

#include "media/MediaItem.h"

#include <QString>

// Pure and thread-safe: reads only its arguments, the local time zone and nothing on disk.
namespace NameTemplate {

// The base name (no extension) for `item`: every "{date}", "{time}", "{yyyy}", "{mm}", "{dd}",
// "{project}", "{seq}", "{original}" and "{camera}" in `pattern` replaced by the item's value (its
// capture date, else its file date, read in the local time zone with Gregorian digits; "Untitled"
// for an empty project; `seq` as at least four digits), other brace groups kept as typed. Slashes,
// the other characters file systems refuse, line breaks and control characters each become "-",
// and blanks at both ends go. When nothing usable is left, the item's own name without extension,
// cleaned the same way, so a display name holding "/" never turns the base into a path; "Untitled"
// when even that is empty, "." or "..". Never fails.
QString render(const QString& pattern, const MediaItem& item, const QString& project, qint64 seq);

} // namespace NameTemplate
