/*
 * Builds a library for the screen tests by archiving a generated shoot onto two mounted drives,
 * then lets a test add rows and shift dates. The constructor does the heavy work in one go and
 * throws if a step falls short, so the helpers start from an archived shoot. New rows go through
 * the catalog, while check and archive dates are changed by SQL on the same database file. A model
 * already showing the library has to be refreshed, and its work settled, before such changes
 * appear on screen.
 */
#include "ui/LibraryFixture.h"

#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "models/LibraryPools.h"
#include "platform/sqlite/Sqlite.h"
#include "selftest/Fixtures.h"
#include "selftest/Shoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include <stdexcept>

namespace {

constexpr qint64 secondsPerDay = 86'400;

// Needs the drive to be mounted, since the identity is read from the volume found at its mount
// point. Throwing here makes the fixture's constructor fail.
QString uuidOf(const TestDrive& drive) {
    const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
    if (!volume) throw std::runtime_error("no volume at " + drive.mountPoint().toStdString());
    return volume->uuid;
}

// Seconds since the epoch, counted back in fixed 24-hour days: 200 gives now minus 17,280,000. The
// product is 64-bit; in an int it would overflow past 24,855 days.
double daysBack(int days) {
    return double(QDateTime::currentSecsSinceEpoch() - qint64(days) * secondsPerDay);
}

} // namespace

void LibraryFixture::settle() {
    // A chain is a few steps deep (a repair's check, its refresh, that refresh's search): a few
    // rounds of "wait for the pools, then run the queued steps" end it.
    for (int round = 0; round < 12; ++round) {
        // The pools are drained first, so that the steps they post to this thread are delivered in
        // the same round. Pool work started by those steps is waited for in the next one.
        QThreadPool::globalInstance()->waitForDone();
        LibraryPools::reads().waitForDone();
        LibraryPools::jobs().waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QString LibraryFixture::whyUnavailable() {
    return TestDrives::whyUnavailable({TestDrives::Kind::Ext4});
}

// Members are initialised in the order the header declares them, so both drives exist before their
// identities are read. Moving the uuid members above the drives would read drives not yet made.
LibraryFixture::LibraryFixture(const QString& catalogPath, const QString& scratch)
    : catalogPath_(catalogPath), catalog_(std::make_unique<Catalog>(Url::fromPath(catalogPath))),
      shoot_(scratch + QStringLiteral("/Shoot")), a_(TestDrives::ext4(QStringLiteral("Archive A"), 48)),
      b_(TestDrives::ext4(QStringLiteral("Archive B"), 48)), uuidA_(uuidOf(a_)), uuidB_(uuidOf(b_)) {
    if (const int wrong = SelfTest::buildShoot(Url::fromPath(shoot_)); wrong != 0)
        throw std::runtime_error("the demonstration shoot has " + std::to_string(wrong) + " files missing");
    const std::vector<MediaItem> items = SelfTest::scanMeta(Url::fromPath(shoot_));

    ArchiveOptions options(Url::fromPath(a_.path(QStringLiteral("Brindlow Archive"))));
    options.mirrorRoot = Url::fromPath(b_.path(QStringLiteral("Brindlow Archive")));
    options.makePreviews = true;
    options.readText = true;
    options.findFaces = true;
    Archiver archiver(*catalog_);
    const ArchiveProgress result = archiver.run(items, options, [](const ArchiveProgress&) {});
    // The shoot's exact duplicate is skipped as already archived; everything else must be copied.
    if (result.failed != 0 || result.copied + result.skipped != int(items.size()))
        throw std::runtime_error("archiving the shoot failed: " + result.errors.join(u'\n').toStdString());
    // Read back from the catalog, because items.size() still counts the duplicate that was
    // skipped.
    shootItems_ = int(catalog_->assets(uuidA_).size());
}

std::vector<qint64> LibraryFixture::addRows(const QString& volume, int count, const QString& name) {
    return addRows(*catalog_, volume, count, name);
}

// Writes catalog rows only, no files. Numbering restarts at 1 on each call, so a second call for
// the same drive repeats the same paths.
std::vector<qint64> LibraryFixture::addRows(Catalog& catalog, const QString& volume, int count,
                                            const QString& name) {
    // Without a name no volume row is written, so the drive must already be known to the catalog.
    if (!name.isEmpty()) catalog.upsertVolume(volume, name, 0, 0);
    const QDateTime first(QDate(2024, 6, 1), QTime(8, 0));
    std::vector<qint64> ids;
    ids.reserve(size_t(count));
    // For n = 2 the row is IMG_3.JPG, captured at 08:02 local time.
    for (int n = 0; n < count; ++n)
        ids.push_back(catalog.insert(Catalog::NewAsset{volume,
                                                       QStringLiteral("Bulk/IMG_%1.JPG").arg(n + 1),
                                                       MediaKind::photo,
                                                       2'000'000,
                                                       std::nullopt,
                                                       first.addSecs(60 * n),
                                                       QStringLiteral("Test Camera"),
                                                       4000,
                                                       3000,
                                                       std::nullopt,
                                                       {},
                                                       0,
                                                       std::nullopt,
                                                       QString(),
                                                       std::nullopt,
                                                       std::nullopt}));
    return ids;
}

void LibraryFixture::setLastChecked(const QString& volume, std::optional<int> daysAgo, qint64 bad) {
    // With no day count the problem count goes back to 0 too, and `bad` is ignored.
    if (!daysAgo) {
        write(QStringLiteral("UPDATE volumes SET last_checked=NULL, last_check_bad=0 WHERE uuid=?;"),
              {volume});
        return;
    }
    write(QStringLiteral("UPDATE volumes SET last_checked=?, last_check_bad=? WHERE uuid=?;"),
          {daysBack(*daysAgo), bad, volume});
}

// Touches just the rows present now; rows added later keep the date they were inserted with. An
// unknown drive matches no row and changes nothing.
void LibraryFixture::setArchived(const QString& volume, int daysAgo) {
    write(QStringLiteral("UPDATE assets SET archived_at=? WHERE volume_uuid=?;"),
          {daysBack(daysAgo), volume});
}

QString LibraryFixture::firstPathOnA() const {
    std::vector<CatalogAsset> assets = catalog_->assets(uuidA_);
    if (assets.empty()) throw std::runtime_error("nothing is recorded on Archive A");
    // Sorting by path makes the choice independent of the order in which the catalog lists its
    // assets.
    std::sort(assets.begin(), assets.end(),
              [](const CatalogAsset& x, const CatalogAsset& y) { return x.relPath < y.relPath; });
    return assets.front().relPath;
}

// The values fill the question marks in order, so each caller's list must follow its SQL. The
// connection lasts for one call.
void LibraryFixture::write(const QString& sql, const std::vector<Catalog::SQLValue>& values) {
    // The catalog keeps no copy of these columns, so a second connection's write is read at its
    // next listing; the busy timeout waits out a write of the catalog's own.
    Sqlite::Connection db(catalogPath_, Sqlite::Connection::Mode::readWrite);
    db.setBusyTimeout(5000);
    Sqlite::Statement(db, sql, values).run();
}
