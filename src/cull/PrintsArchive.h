// The feature prints of a saved cull as bytes: CBOR with a format version, a map from an item's
// upper-case UUID text to its print's version and float values.
#pragma once

#include "analysis/FeaturePrintMap.h"

#include <QByteArray>

namespace PrintsArchive {

// Written even for an empty map. Never throws.
QByteArray encode(const FeaturePrintMap& prints);

// What `bytes` hold, read entry by entry: an entry whose key is not UUID text (either case) or
// whose value is not a print is skipped; bytes that are not this format (another encoding, another
// format version, truncated) give an empty map. Never throws.
FeaturePrintMap decode(const QByteArray& bytes);

} // namespace PrintsArchive
