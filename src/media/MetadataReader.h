// Capture facts of an item's primary file: pixel size as displayed, camera model, capture date
// and, for videos, duration. Companions are never read.
#pragma once

#include "media/MediaItem.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Both readers change the item in place and report nothing: a file that cannot be opened, a
// missing or mistyped tag or an unparseable date leaves the matching fields as they were, and a
// corrupt or truncated file gives whatever its intact header holds. Nothing is decoded; only
// headers are read. Any number may run at once on background threads, each on its own item.
namespace MetadataReader {

// Photos and RAW files, through exiv2 (HEIC, AVIF and CR3 included; only in a format the file's
// name promises), for the size of HEIF pictures libheif, and for the size of RAW pictures LibRaw:
// the stored pixel size (for a RAW file, that of the picture it develops into, in the camera's own
// crop where the file states one), exchanged for orientations 5 to 8; the TIFF Model, trimmed; the
// first of DateTimeOriginal, DateTimeDigitized and TIFF DateTime, read as local time of this
// computer, plus SubsecTimeOriginal.
void readImageMetadata(MediaItem& item);

// Videos, through FFmpeg's libavformat: duration; creation date (the QuickTime creation-date key
// with its offset, else the container's creation time); the first video track's size turned by
// its display matrix; the camera model key, untrimmed.
void readVideoMetadata(MediaItem& item);

// An EXIF date "yyyy:MM:dd HH:mm:ss" as wall-clock time in the computer's time zone as it was at
// the first call of this process; nothing when the text is not such a date (all zeros included).
std::optional<QDateTime> parseExifDate(const QString& text);

} // namespace MetadataReader
