// A library catalog of many assets for the benchmarks, filled the way a real library looks, and
// kept in the scratch folder so later runs (of any benchmark) reuse it.
#pragma once

#include "catalog/Catalog.h"

#include <QDateTime>
#include <QString>

namespace BenchCatalog {

// The path of a catalog of `count` assets in the scratch folder, filled first when no earlier run
// left it there (which takes minutes for a million). Prints what it does. Exits on a failure.
QString path(int count);

// A 4000×3000 X-T4 photo labelled "beach", the row the search benchmarks add and look for.
Catalog::NewAsset beachPhoto(const QString& volumeUUID, const QString& relPath, qint64 size,
                             const QString& sha256, const QDateTime& captured);

} // namespace BenchCatalog
