// Which archive drives already hold each item of a cull, asked of the catalog.
#pragma once

#include "core/CancelToken.h"
#include "media/MediaItem.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

class Catalog;

namespace DriveHoldings {

// What the catalog says of one item: the names of the drives holding it (empty when none does)
// and, when some drive does, the SHA-256 the look-up used.
struct Answer {
    QUuid id;
    std::vector<QString> drives;
    std::optional<QString> sha256;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// One answer per item, in item order. Cheap first: an item whose file name and size no archived
// asset has is answered "none" without reading it; otherwise its hash (the stored one, else the
// main file's when it is a local file that can be read) decides: a file with companions counts a
// drive only when it holds the main file and every companion that exists here with the same
// hashes; a library item, or a file that cannot be hashed, matches by name, size and capture date.
// A companion that exists but cannot be read answers "none": a copy that cannot be shown complete
// must not be offered as safe. A failed catalog statement reads as no match, so "none" as well.
// Absent, with nothing gathered so far, once `token` is cancelled (asked before every item).
// Blocks on files and on the catalog's queue: a background thread's work.
std::optional<std::vector<Answer>> look(const std::vector<MediaItem>& items, const CancelToken& token,
                                        Catalog& catalog);

// Puts an answer into its item: the drive list is replaced (an empty answer empties it, so drives
// forgotten by the catalog stop counting), and a missing content hash is filled from it.
void apply(MediaItem& item, const Answer& answer);

} // namespace DriveHoldings
