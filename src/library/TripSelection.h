// One edition of every item of a day or trip, preferring copies on drives that are plugged in.
#pragma once

#include "library/Recovery.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace Recovery {

// `assets` ordered mounted drives first (their drive identity in `mounted`), then by ascending
// catalog identity (a stable order), keeping only the first of assets with the same content: file
// name, capture time and the names and stored checksums of all their files. Assets without a
// recorded SHA-256 are never merged. Never throws; reads the catalog twice per hashed asset, so run
// it off the main thread.
std::vector<CatalogAsset> tripItems(const std::vector<CatalogAsset>& assets, const QSet<QString>& mounted,
                                    Catalog& catalog);

// A capture time as the content signature writes it: seconds since 1970 in the shortest decimal
// text that reads back as the same double, always with a fractional part ("1714550400.0",
// "1714550400.25"); "0.0" without a date.
QString captureTimeText(const std::optional<QDateTime>& date);

} // namespace Recovery
