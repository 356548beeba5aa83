// The second archive family: a renamed mirror run with credits, a run that spans onto a next
// drive, the two-copy rule, a health check that finds a damaged copy, and the drive index page.
#include "archive/ArchiveProgress.h"
#include "archive/DriveIndexWriter.h"
#include "core/Url.h"
#include "library/HealthCheck.h"
#include "media/ContentHasher.h"
#include "media/VolumeInfo.h"
#include "platform/codecs/ExifFiles.h"
#include "selftest/Fixtures.h"
#include "selftest/LaterChecks.h"
#include "selftest/ScenarioFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace SelfTest {

namespace {

const auto ignoreProgress = [](const ArchiveProgress&) {};

// Sorted so that the listings of two drives can be compared with `==`. Hidden entries are
// included, so a stray dot file on one drive makes the lists differ.
QStringList sortedNames(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    return names;
}

// Cuts at the last dot: "a.b.jpg" gives "a.b", and a name without a dot is returned whole.
QString stem(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The picture's embedded XMP as text; nothing when it cannot be opened or carries none.
std::optional<QString> embeddedXmp(const QString& path) {
    try {
        Exiv2::Image::AutoPtr image = ExifFiles::open(path);
        if (!image.get()) return std::nullopt;
        // The packet and the XMP properties are filled by this call; before it both are empty.
        image->readMetadata();
        std::string packet = image->xmpPacket();
        // When there is no raw packet but there are parsed properties, the text is built from
        // those, so the caller can search it in either case.
        if (packet.empty() && !image->xmpData().empty()) Exiv2::XmpParser::encode(packet, image->xmpData());
        if (packet.empty()) return std::nullopt;
        return QString::fromStdString(packet);
    } catch (const std::exception& error) { // Exiv2::Error among them
        qWarning("%s: %s", qUtf8Printable(path), error.what());
        return std::nullopt;
    }
}

// An unreadable file gives an empty string and a line in the log, so callers need no handler of
// their own.
QString shaOf(const QString& path) {
    try {
        return ContentHasher::sha256(Url::fromPath(path));
    } catch (const std::exception& error) {
        qWarning("%s: %s", qUtf8Printable(path), error.what());
        return {};
    }
}

// Archives the keepers to two folders at once under new names, then examines names, the Live Photo
// set and embedded metadata. It uses its own catalog, so `run.catalog`, which the health check
// reads later, gains no rows from it.
void renameChecks(RunState& run, const std::vector<MediaItem>& kept) {
    const QString drive1 = run.fakeDrive + QStringLiteral("/Renamed");
    const QString drive2 = run.scratch + QStringLiteral("/FakeDrive2/Renamed");
    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/Mirror.sqlite")));
    Archiver archiver(catalog);
    ArchiveOptions options(Url::fromPath(drive1));
    options.mirrorRoot = Url::fromPath(drive2);
    // 2^40 = 1,099,511,627,776 bytes, ample for the fixtures. The shift needs the 64-bit type,
    // since shifting a 32-bit int by 40 is undefined.
    options.debugCapacity = qint64(1) << 40;
    options.renameTemplate = QStringLiteral("{date}_{project}_{seq}");
    options.projectName = QStringLiteral("Penwick-Wedding");
    options.copyright = QStringLiteral("© 2026 Korvel Test");
    options.keywords = {QStringLiteral("test"), QStringLiteral("wedding")};
    options.writeDriveIndex = false;
    options.findFaces = false;

    const ArchiveProgress result = archiver.run(kept, options, ignoreProgress);
    // `copied` must equal the number of items although two drives are written: an item counts
    // once, not once per drive.
    run.report.check(result.copied == qint64(kept.size()) && result.failed == 0,
                     QStringLiteral("mirror + rename archive (copied %1, errors %2)")
                         .arg(result.copied)
                         .arg(arrayText(result.errors)));

    const QString day = QStringLiteral("/2026/2026-05-01");
    const QStringList first = sortedNames(drive1 + day);
    const QStringList second = sortedNames(drive2 + day);
    const QString prefix = QStringLiteral("2026-05-01_Penwick-Wedding_");
    // The template puts date and project before the number, and the added '0' demands a number
    // padded with zeros. `all_of` would accept an empty folder, hence the separate test for
    // emptiness below.
    const bool numbered = std::all_of(first.begin(), first.end(),
                                      [&](const QString& name) { return name.startsWith(prefix + u'0'); });
    run.report.check(
        !first.isEmpty() && first == second && numbered,
        QStringLiteral("renamed files written identically to both drives (%1)").arg(arrayText(first)));
    const auto picture = std::find_if(first.begin(), first.end(), [&](const QString& name) {
        return name.startsWith(prefix) && name.endsWith(QStringLiteral(".jpg"));
    });
    // When no picture matches, a name that is not there is used instead of reading past the end of
    // the list. `embeddedXmp` then returns nothing and the metadata check further down fails.
    const QString shown =
        drive1 + day + u'/' + (picture == first.end() ? QStringLiteral("missing.jpg") : *picture);

    // The count is not compared with a number; the row below says only that the query came back.
    // An exception from it would leave this function before that row is written.
    if (const MediaItem* scene = itemNamed(kept, QStringLiteral("DSC_0200.jpg")))
        catalog.copyCount(shaOf(Url::path(scene->url)));
    run.report.check(true, QStringLiteral("copy count query runs"));

    const QString liveDay = drive1 + QStringLiteral("/2026/2026-05-03");
    const QStringList live =
        QDir(liveDay).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Three files are expected: photo, movie and sidecar. Their names must be equal up to the last
    // dot, so "x_0004.jpg", "x_0004.MOV" and "x_0004.xmp" would pass. The size is tested first, so
    // `first()` is not called on an empty list.
    const bool oneName = live.size() == 3 && std::all_of(live.begin(), live.end(), [&](const QString& name) {
                             return stem(name) == stem(live.first());
                         });
    run.report.check(
        oneName, QStringLiteral("Live Photo pair + sidecar share one new name (%1)").arg(arrayText(live)));

    const std::optional<QString> xmp = embeddedXmp(shown);
    if (!xmp) {
        run.report.check(false, QStringLiteral("read embedded metadata"));
        return;
    }
    run.report.check(xmp->contains(QStringLiteral("Korvel Test")) &&
                         xmp->contains(QStringLiteral("x-default")) &&
                         xmp->contains(QStringLiteral("<rdf:li>wedding</rdf:li>")),
                     QStringLiteral("copyright + keywords embedded in JPEG as standard XMP"));
}

void spanningCheck(RunState& run, const std::vector<MediaItem>& kept) {
    const QString next = run.scratch + QStringLiteral("/FakeDrive3/Span2");
    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/Span.sqlite")));
    Archiver archiver(catalog);
    // Has to be set before `run`, which uses it to get a further drive. The answer is the same
    // folder at each call, whatever size or name is passed in.
    archiver.requestNextDrive = [next = Url::fromPath(next)](qint64, const QString&) -> std::optional<QUrl> {
        return next;
    };
    ArchiveOptions options(Url::fromPath(run.fakeDrive + QStringLiteral("/Span1")));
    options.allowSpanning = true;
    // A capacity of 700,000 bytes is meant to run out before the keepers are all copied, so the
    // run must go on elsewhere. Smaller or fewer fixtures could fit on the first drive and fail
    // the check.
    options.debugCapacity = 700'000;
    options.writeDriveIndex = false;
    options.makePreviews = false;

    const ArchiveProgress result = archiver.run(kept, options, ignoreProgress);
    qint64 pictures = 0;
    // Searches the subfolders as well, since the files do not lie directly in the root.
    QDirIterator it(next, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Sidecars and movies are passed over, so one of those alone on the second drive does not
        // count as carrying on.
        if (path.endsWith(QStringLiteral(".jpg")) || path.endsWith(QStringLiteral(".png"))) ++pictures;
    }
    // `copied` covers both drives together; the picture count shows that a part of them reached
    // the second.
    run.report.check(
        result.copied == qint64(kept.size()) && pictures >= 1,
        QStringLiteral("spanning carried on onto the next drive (%1 files there)").arg(pictures));
}

void twoCopyCheck(RunState& run, const std::vector<MediaItem>& kept) {
    // Checked first because `kept[0]` is read below, which an empty list does not allow.
    if (kept.empty()) {
        run.report.check(false, QStringLiteral("two-copy rule kept originals with only one backup"));
        return;
    }
    // A catalog of its own, so copies recorded by the earlier runs are not found in it and the run
    // starts with no backup known.
    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/Safe.sqlite")));
    Archiver archiver(catalog);
    ArchiveOptions options(Url::fromPath(run.fakeDrive + QStringLiteral("/Safety")));
    // Deleting is switched on deliberately: the two-copy rule in the next line is then what must
    // hold it back.
    options.deleteOriginalsAfterVerify = true;
    options.requireTwoCopies = true;
    options.writeDriveIndex = false;
    options.makePreviews = false;

    // `min` keeps the end within the list when there is a single keeper; the check below still
    // expects two.
    const std::vector<MediaItem> firstTwo(kept.begin(), kept.begin() + std::min<size_t>(2, kept.size()));
    const ArchiveProgress result = archiver.run(firstTwo, options, ignoreProgress);
    // Two pictures with one new copy each, where two copies are required, give 2 kept and 0
    // trashed. The first original is also looked up on disk, so the result does not rest on the
    // counters alone.
    run.report.check(result.keptForSafety == 2 && result.trashed == 0 &&
                         QFileInfo::exists(Url::path(kept[0].url)),
                     QStringLiteral("two-copy rule kept originals with only one backup"));
}

// Rows that need the volume under the first drive; not printed when it cannot be found.
void healthAndPageChecks(RunState& run) {
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(run.fakeDrive));
    if (!volume) return;
    QFile copy(run.fakeDrive + QStringLiteral("/Brindlow Archive/2026/2026-05-01/DSC_0200.jpg"));
    // Opened without creating or truncating, so six bytes are overwritten in place from offset
    // 2000 and the damage lies in the content.
    if (copy.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && copy.seek(2000))
        copy.write(QByteArray::fromRawData("\x00\x01\x02\x03\x04\x05", 6));
    // Closing flushes the buffered bytes to the file; otherwise the health check could still read
    // the old content. On a file that did not open it does nothing.
    copy.close();

    const HealthCheck::Result health = HealthCheck::run(volume->uuid, volume->url, *run.catalog);
    // Exactly one changed file, and the one damaged above: a second entry would mean that another
    // archived file no longer matches the catalog.
    run.report.check(health.changed.size() == 1 &&
                         health.changed.front().endsWith(QStringLiteral("DSC_0200.jpg")),
                     QStringLiteral("health check caught the damaged file (changed %1, ok %2)")
                         .arg(qint64(health.changed.size()))
                         .arg(health.ok));
    const std::vector<CatalogVolume> volumes = run.catalog->volumes();
    const auto record = std::find_if(volumes.begin(), volumes.end(),
                                     [&](const CatalogVolume& known) { return known.uuid == volume->uuid; });
    // The same result read from the catalog: one bad file must be stored with the drive. A drive
    // without a record fails here too.
    run.report.check(record != volumes.end() && record->lastCheckBad == 1,
                     QStringLiteral("health result saved on the drive record"));

    // The page where every writer puts it: at the top of an archive drive, else in the folder that
    // stands for the drive.
    const QString pageRoot = Url::path(DriveIndexWriter::pageFolder(*volume, Url::fromPath(run.fakeDrive)));
    try {
        DriveIndexWriter::write(volume->uuid, volume->url, Url::fromPath(pageRoot), *run.catalog);
    } catch (const std::exception& error) {
        // The page files it could not write fail the check below.
        qWarning("The index page was not written: %s", error.what());
    }
    const QString page = text(Url::fromPath(pageRoot + QStringLiteral("/Brindlow Index/index.html")));
    const QString data = text(Url::fromPath(pageRoot + QStringLiteral("/Brindlow Index/data.js")));
    // The page and its data are separate files: the HTML must mention `BD_DATA`, and data.js must
    // list an archived picture.
    run.report.check(page.contains(QStringLiteral("BD_DATA")) && data.contains(QStringLiteral("DSC_0101")),
                     QStringLiteral("drive index page written"));
}

} // namespace

// Needs `archiveChecks` to have succeeded, since the last step uses `run.catalog` and its archive.
// The first three steps work with catalogs and folders of their own. The health check comes last
// and leaves one archived file damaged.
void archiveMoreChecks(RunState& run) {
    const std::vector<MediaItem> kept = keepers(run.items);
    renameChecks(run, kept);
    spanningCheck(run, kept);
    twoCopyCheck(run, kept);
    healthAndPageChecks(run);
}

} // namespace SelfTest
