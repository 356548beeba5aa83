// The set-up routines of the later self-test families: quiet archive options, pictures and byte
// files written into scenario folders, and the edits that age or damage files behind the engine's back.
#pragma once

#include "archive/ArchiveOptions.h"
#include "media/MediaItem.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace SelfTest {

// The engine's defaults for `root`, then a flat layout without previews or index page: runs that
// only move files and need no catalog extras.
ArchiveOptions quiet(const QUrl& root);

// The items not flagged reject, in list order.
std::vector<MediaItem> keepers(const std::vector<MediaItem>& items);

// "true" or "false", for labels that report an observed Boolean.
QString boolText(bool value);

// Scene `seed` (shift 0, 1600 × 1200) written as JPEG to `path` with the capture date `date`
// ("yyyy:MM:dd HH:mm:ss"), hundredths "00" and the camera model. Answers whether it was written;
// the caller's checks show a file that was not.
bool writeScene(const QString& path, std::uint64_t seed, const QString& date);

// Writes `bytes` to `path` in place (not atomically), replacing what is there. Answers whether all
// of them were written.
bool writeBytes(const QString& path, const QByteArray& bytes);

// Writes `text` as UTF-8 to `path` atomically: the old file, or none, until the new one is whole.
// Answers whether it was written.
bool writeText(const QString& path, const QString& text);

// Sets the file's modification time to now plus `seconds`, to the nanosecond the clock gives, so a
// change test that compares times at full precision sees it. Errors are ignored: a file that was not
// touched shows as the check that needed it failing.
void bump(const QUrl& file, double seconds);

// Ages an archive behind the catalog's back, each step on its own and each error ignored: deletes
// "B_0001.jpg", overwrites 16 bytes at offset 3000 of "B_0002.jpg" with 'Z' (every other byte stays;
// a file that cannot be opened is left alone) and deletes "B_0003.MOV", all in `archive`.
void makeStale(const QUrl& archive);

} // namespace SelfTest
