// The pure steps of opening a cull: which scanned entries are one file, and the texts the user
// reads while a cull opens and once it is picked up again.
#pragma once

#include "media/MediaItem.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

// Stateless; any thread.
namespace OpeningSteps {

// The identity of the file or asset behind an item: a library item's absolute URL text; for a
// file, its path with links resolved and "." and ".." removed (for a file that is gone, the
// standardised path alone).
QString distinctKey(const MediaItem& item);

// The items with repeats of a distinct key left out: the first of each key stays, in the given
// order. A file reached through two roots, or through a link and its target, is listed once.
std::vector<MediaItem> distinctItems(std::vector<MediaItem> items);

// "Checking N new or changed files…" for a resumed cull, "Reading capture dates…" for a new one.
QString readingText(bool resumed, qint64 toDo);

// "Picked up your cull from <date, time>" and "." or " — checked N new or changed files.", the date
// abbreviated and the time short in `locale`, shown in this computer's time zone; a damaged date
// (invalid, or over 1000 years from now) is left out.
QString resumeMessage(const QDateTime& savedAt, qint64 checked, const QLocale& locale);

// A date in the locale's long form without the weekday and with the month abbreviated
// ("Dec 16, 2026" in American English, "16. Dez. 2026" in German).
QString abbreviatedDate(const QDate& date, const QLocale& locale);

} // namespace OpeningSteps
