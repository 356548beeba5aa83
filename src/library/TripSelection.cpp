#include "library/TripSelection.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <set>

namespace Recovery {

namespace {

// What makes two catalog records the same content, wherever they lie: the file name, the capture
// time and every file's name with the digest its copy must have, in text order.
QStringList contentSignature(const CatalogAsset& asset, Catalog& catalog) {
    QStringList fileTexts;
    for (const ArchiveFile& file : files(asset, catalog))
        fileTexts << file.path.section(QLatin1Char('/'), -1) + QLatin1Char('|') +
                         file.stored.value_or(QString());
    std::sort(fileTexts.begin(), fileTexts.end());
    return QStringList{asset.fileName, captureTimeText(asset.captureDate)} + fileTexts;
}

} // namespace

QString captureTimeText(const std::optional<QDateTime>& date) {
    if (!date) return QStringLiteral("0.0");
    const double seconds = static_cast<double>(date->toMSecsSinceEpoch()) / 1000.0;
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // 64 characters hold every time a QDateTime can carry, so the conversion cannot run short.
    QString text =
        error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(seconds, 'f');
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

std::vector<CatalogAsset> tripItems(const std::vector<CatalogAsset>& assets, const QSet<QString>& mounted,
                                    Catalog& catalog) {
    std::vector<CatalogAsset> sorted = assets;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const CatalogAsset& a, const CatalogAsset& b) {
        const bool aMounted = mounted.contains(a.volumeUUID), bMounted = mounted.contains(b.volumeUUID);
        if (aMounted != bMounted) return aMounted;
        return a.id < b.id;
    });
    std::vector<CatalogAsset> kept;
    std::set<QStringList> seen;
    for (CatalogAsset& asset : sorted) {
        if (asset.sha256 && !seen.insert(contentSignature(asset, catalog)).second) continue;
        kept.push_back(std::move(asset));
    }
    return kept;
}

} // namespace Recovery
