// Copyright and keywords written into a picture file's own XMP, keeping everything else it holds.
#pragma once

#include <QString>

#include <vector>

// Runs on the caller's thread; any thread, one call per file at a time.
namespace XmpCredits {

// Sets, in the picture at `path`, the x-default entry of Xmp.dc.rights to `copyright` (other
// languages stay; nothing is set when it is empty) and Xmp.dc.subject to a bag of `keywords`
// (replacing the old list; nothing is set when the list is empty), keeping all other metadata and
// leaving the compressed picture data as it is; then flushes the file to the device.
// `promisingName` names the format the content may have (see ExifFiles::open), for a copy whose own
// name says nothing. The file is rewritten in place, so callers work on a copy of what they want
// kept safe. Throws AppError when the content is no picture exiv2 can write, or exiv2 fails (the
// file may then be half rewritten), FileSystemError when the flush fails.
void write(const QString& path, const QString& promisingName, const QString& copyright,
           const std::vector<QString>& keywords);

} // namespace XmpCredits
