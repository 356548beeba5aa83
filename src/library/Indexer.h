// Records the photos and videos already lying on a drive or in a folder in the catalog, without
// copying anything, so the library can search, preview, count and check them.
#pragma once

#include "catalog/Catalog.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// Stateless: each run keeps its own counter, so different folders may be indexed at once.
namespace Indexer {

struct Options {
    bool hashFiles = true; // SHA-256 digests: needed for copy counting, drive checks and companions
    bool readText = true;  // recognise text in photos
    bool findFaces = true; // find faces in photos and file them under the people clusters
    // Stands for the volume's identity in every record of the run (the self-test's made-up drives).
    std::optional<QString> debugVolumeUUID;
};

struct Result {
    int indexed = 0; // items that went through the whole per-item work, each recorded once
    std::vector<QString> errors;
};

// Called from worker threads, possibly from several at once.
using Progress = std::function<void(qint64 done, qint64 total, const QString& phase)>;

// Records the drive of `folder` (also when it holds no media), then every item found below
// `folder` with its preview "<key>.jpg" in the catalog's previews folder, its labels, text and
// faces, and, when its primary file was hashed, its companions. The key is the primary file's
// digest, or a random UUID when there is none. Indexing a folder again replaces its earlier
// records (the catalog keeps one row per drive and path).
//
// `progress` gets (0, total, "Reading dates"), then "Reading dates" every eighth item of the
// metadata pass and after its last, then "Indexing" every tenth recorded item and after the last.
// `isCancelled` is asked by the scan and between items of both passes; items already started are
// still recorded.
//
// Never throws. The one error line is "Can't read that drive." when the folder's volume cannot be
// read (nothing is written then); a file that cannot be hashed, decoded or previewed only leaves
// its record without those parts. Blocks the calling thread: run it on a background task.
Result index(const QUrl& folder, const Options& options, Catalog& catalog, const Progress& progress = {},
             const std::function<bool()>& isCancelled = {});

} // namespace Indexer
