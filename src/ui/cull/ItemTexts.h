// The texts the inspector and the loupe write about one item: its date, pixel size and companions.
#pragma once

#include "media/MediaItem.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ItemTexts {

// `date` in local time as an abbreviated date and a short time in the user's locale: "Nov 14, 2023,
// 10:13 PM" in English. The date is the locale's long date with the month's name abbreviated and the
// weekday left out, so every locale keeps its own order.
QString dateTime(const QDateTime& date);

enum class FileDateMark { Show, Hide };
// The capture date, else the file date, followed by " (file date)" with FileDateMark::Show when the
// item has no capture date.
QString itemDate(const MediaItem& item, FileDateMark mark);

// "6000×4000" (plain integers, the multiplication sign, no blanks); empty without a pixel width.
QString pixelSize(const MediaItem& item);

// "Travels with: JPG, XMP": the companions' extensions upper-cased in companion order; empty
// without companions.
QString travelsWith(const MediaItem& item);

// A number shown as absent when it is not finite: analysis can leave NaN or infinity behind, and
// those must read as "not measured", never as "nan".
std::optional<double> finite(std::optional<double> value);

} // namespace ItemTexts
