// The run manifest: one CSV text per drive listing what the run did with each item there, written
// into the drive's archive folder when the drive is finished.
#pragma once

#include "archive/Archiver.h"

#include "media/MediaItem.h"

#include <QDateTime>
#include <QString>

#include <vector>

// Lines end with a line feed alone; text fields are always quoted with inner quotes doubled and
// nothing else escaped, so a reader splitting on commas must honour the quotes.
namespace Manifest {

// The first line of every drive's manifest; a target starts its text with it.
QString header();

// `text` in double quotes, each double quote inside doubled.
QString quoted(const QString& text);

// One "copied" (or "already-present", for a file that was found identical at its place) line per
// file of `item` on `target`, main file first: `copies` are that target's results in the item's
// file order. The destination is the copy's path relative to the top of the target's drive.
void addCopyLines(Archiver::Target& target, const MediaItem& item,
                  const std::vector<Archiver::CopyResult>& copies);

// The line for an item skipped because every target held it already.
QString skippedLine(const MediaItem& item);
// The line for an item skipped after its copies were read back and matched `sha256` again.
QString reverifiedLine(const MediaItem& item, const QString& sha256);
// The line for an item that failed.
QString failedLine(const MediaItem& item);

// "Brindlow Manifest <finished, in the locale's short date and time>.csv", with "/" turned into
// "-" and ":" into ".", so the name is one path component.
QString fileName(const QDateTime& finished);

} // namespace Manifest
