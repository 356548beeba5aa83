// Picture files opened for exiv2 only when their content is a format their name promises.
#pragma once

#include <QString>

#include <exiv2/exiv2.hpp>

// exiv2 chooses its parser from the content, whatever the name says, and some of its parsers (the
// QuickTime one above all) trust sizes stored in the file: a few hostile bytes saved as ".jpg" make
// it loop and allocate without end. Every reader of pictures through exiv2 opens them here.
// Safe on any thread; nothing throws.
namespace ExifFiles {

// The picture at `path` ready for readMetadata(), or null when the file cannot be opened, exiv2
// knows no format for its content, or that format is not one the name promises. A picture's name
// (image or RAW extension) promises the everyday picture formats (JPEG, PNG, TIFF, WebP, GIF, BMP,
// HEIF), since those are often saved under one another's names; a RAW name also promises its
// camera's own container (CR2, CRW, CR3, RAF, ORF, RW2, MRW). Movies, other formats and every
// other name are never handed to exiv2. The file is only opened: nothing is parsed yet.
Exiv2::Image::AutoPtr open(const QString& path);
// The same for a file whose own name promises nothing (a temporary copy): `promisingName` is the
// name whose extension says which formats the content may be.
Exiv2::Image::AutoPtr open(const QString& path, const QString& promisingName);

} // namespace ExifFiles
