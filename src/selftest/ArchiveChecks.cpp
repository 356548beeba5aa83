// The first archive checks: the keepers archived with verify into a year-and-day layout, a second
// run that copies nothing, and the library searched by name, camera, year and offline previews.
#include "archive/ArchiveProgress.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "selftest/RunState.h"
#include "selftest/ScenarioFixtures.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace SelfTest {

namespace {

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

// Sets the text alone; the other fields keep their defaults.
CatalogQuery textQuery(const QString& text) {
    CatalogQuery query;
    query.text = text;
    return query;
}

// The first row without a preview name or without its file fails the check.
bool previewsOnDisk(const Catalog& catalog, const std::vector<CatalogAsset>& rows) {
    // `all_of` is true for an empty range, so an empty library has to be refused here or it would
    // pass.
    if (rows.empty()) return false;
    return std::all_of(rows.begin(), rows.end(), [&](const CatalogAsset& row) {
        const std::optional<QUrl> preview = catalog.previewURL(row.thumbName);
        // The order matters: the address is read only once it is known to exist. Testing the name
        // as well makes a row without one fail whatever `previewURL` returned for it.
        return row.thumbName && preview && exists(Url::path(*preview));
    });
}

// The set drops repeats and sorts, so the line shows the first twelve labels in sorted order, not
// the most frequent. Splitting an empty label text yields one empty string, which is skipped.
void labelsLine(RunState& run, const std::vector<CatalogAsset>& rows) {
    std::set<QString> seen;
    for (const CatalogAsset& row : rows)
        for (const QString& label : row.labels.split(QStringLiteral(", ")))
            if (!label.isEmpty()) seen.insert(label);
    QStringList first;
    for (const QString& label : seen) {
        if (first.size() == 12) break;
        first << label;
    }
    run.report.line(QStringLiteral("    labels seen: ") + first.join(QStringLiteral(", ")));
}

} // namespace

// Returns false only when the catalog cannot be opened; a failed check is reported and still
// returns true. On success `run.catalog` and `run.archiver` stay in `run`, and the later health
// check reads that catalog and the files written here.
bool archiveChecks(RunState& run) {
    try {
        run.catalog =
            std::make_unique<Catalog>(Url::fromPath(run.scratch + QStringLiteral("/TestCatalog.sqlite")));
    } catch (const std::exception& error) {
        qWarning("The test catalog could not be opened: %s", error.what());
        run.report.check(false, QStringLiteral("open test catalog"));
        return false;
    }

    const std::vector<MediaItem> keepers = SelfTest::keepers(run.items);
    const qint64 count = static_cast<qint64>(keepers.size());
    run.archiver = std::make_unique<Archiver>(*run.catalog);
    // `healthAndPageChecks` damages a file under this same folder, so its name and the day layout
    // must be changed in both places.
    const QString archive = run.fakeDrive + QStringLiteral("/Brindlow Archive");
    ArchiveOptions options(Url::fromPath(archive));
    options.layout = ArchiveLayout::yearMonthDay;
    const auto ignore = [](const ArchiveProgress&) {};

    const ArchiveProgress first = run.archiver->run(keepers, options, ignore);
    // Compared with the number of items, not files: the .MOV beside IMG_0001 must not raise the
    // count.
    run.report.check(first.copied == count && first.failed == 0,
                     QStringLiteral("archived %1 keepers with verify (copied %2, failed %3, errors %4)")
                         .arg(count)
                         .arg(first.copied)
                         .arg(first.failed)
                         .arg(arrayText(first.errors)));
    run.report.check(exists(archive + QStringLiteral("/2026/2026-05-01/DSC_0101.jpg")),
                     QStringLiteral("files laid out as 2026/2026-05-01"));
    run.report.check(exists(archive + QStringLiteral("/2026/2026-05-03/IMG_0001.MOV")),
                     QStringLiteral("Live Photo .MOV archived next to its photo"));
    // The page goes to the top of a drive only where that drive is an archive drive; on any other
    // disk (the computer's own, as here) it stays in the folder the run was given.
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(archive));
    // `volume` is tested before it is used; when no volume is found, the archive folder itself is
    // searched.
    const QString pageFolder = volume && volume->isArchiveTarget() ? Url::path(volume->url) : archive;
    run.report.check(exists(pageFolder + QStringLiteral("/Brindlow Index/index.html")) &&
                         exists(pageFolder + QStringLiteral("/READ ME - What's on this drive.txt")),
                     QStringLiteral("index page and read-me written with the archive"));

    // Same keepers and same options, so each item must be recognised as present: all skipped, none
    // copied.
    const ArchiveProgress second = run.archiver->run(keepers, options, ignore);
    run.report.check(
        second.skipped == count && second.copied == 0,
        QStringLiteral("second run skips everything already on the drive (skipped %1)").arg(second.skipped));

    Catalog& catalog = *run.catalog;
    // Exactly one row, after two runs: had the second run entered the picture again, there would
    // be two.
    run.report.check(catalog.search(textQuery(QStringLiteral("DSC_0101"))).size() == 1,
                     QStringLiteral("library search by file name"));
    // A lower bound, since more of the keepers may carry the camera's name.
    run.report.check(catalog.search(textQuery(QStringLiteral("testcam"))).size() >= 3,
                     QStringLiteral("library search by camera"));
    CatalogQuery year2026;
    year2026.year = 2026;
    // Equality holds only while the keepers are all dated 2026 and the catalog holds nothing else.
    // A fixture from another year, or rows left from an earlier run, would break it.
    run.report.check(static_cast<qint64>(catalog.search(year2026).size()) == count,
                     QStringLiteral("library filter by year"));
    // A query left at its defaults sets no filter.
    const std::vector<CatalogAsset> everything = catalog.search(CatalogQuery());
    run.report.check(previewsOnDisk(catalog, everything),
                     QStringLiteral("every archived item has an offline preview on disk"));
    labelsLine(run, everything);
    return true;
}

} // namespace SelfTest
