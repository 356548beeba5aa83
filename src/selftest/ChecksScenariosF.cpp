// Scenarios F1 to F3: a destination that is the source itself, an archive aged behind the
// catalog's back, and the card-offload memory across two drives.
#include "archive/ArchiveProgress.h"
#include "core/Url.h"
#include "selftest/Fixtures.h"
#include "selftest/LaterChecks.h"
#include "selftest/ScenarioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace SelfTest {

namespace {

const auto ignoreProgress = [](const ArchiveProgress&) {};

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

// F1: with removal on and the destination resolving to the source files (the source folder
// itself, then a keepFolders layout that leads back to it), nothing is copied or removed.
void sourceAsDestination(RunState& run) {
    // Runs one archiver and one catalog three times over the same two files, so anything a failed
    // run recorded would show up in the next.
    const QString source = run.scratch + QStringLiteral("/F1-Source");
    QDir().mkpath(source);
    writeScene(source + QStringLiteral("/A_0001.jpg"), 501, QStringLiteral("2026:07:01 09:00:00"));
    writeScene(source + QStringLiteral("/A_0002.jpg"), 502, QStringLiteral("2026:07:01 09:05:00"));
    const std::vector<MediaItem> items = scanMeta(Url::fromPath(source));

    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/F1.sqlite")));
    Archiver archiver(catalog);
    const auto box = std::make_shared<TestBox>();
    // This hook only records what it is handed and deletes nothing, so a wrong removal shows as a
    // count while the files stay on disk.
    archiver.removeHook = refusingHook(box);

    ArchiveOptions same = quiet(Url::fromPath(source));
    same.deleteOriginalsAfterVerify = true;
    const ArchiveProgress first = archiver.run(items, same, ignoreProgress);
    // Repeating the run proves that the first attempt left no catalog entry that would turn the
    // second into a skip; two failures are expected again.
    const ArchiveProgress second = archiver.run(items, same, ignoreProgress);
    // With the scratch folder as destination, keeping the folder name leads F1-Source/A_0001.jpg
    // back to its own path.
    ArchiveOptions folders = quiet(Url::fromPath(run.scratch));
    folders.layout = ArchiveLayout::keepFolders;
    folders.deleteOriginalsAfterVerify = true;
    const ArchiveProgress third = archiver.run(items, folders, ignoreProgress);

    const qint64 handed = qint64(box->urls().size());
    // Requiring two items stops an empty scan from passing with zero removals. The hook's count
    // and the archiver's own trashed totals are checked separately, so either one can expose a
    // removal.
    run.report.check(items.size() == 2 && handed == 0 && first.trashed + second.trashed + third.trashed == 0,
                     QStringLiteral("F1: source-as-destination removes nothing (removed %1)").arg(handed));
    const int copied = first.copied + second.copied + third.copied;
    run.report.check(first.failed == 2 && second.failed == 2 && third.failed == 2 && copied == 0,
                     QStringLiteral("F1: each file is reported as not backed up (failed %1/%2/%3, copied %4)")
                         .arg(first.failed)
                         .arg(second.failed)
                         .arg(third.failed)
                         .arg(copied));
    run.report.check(exists(source + QStringLiteral("/A_0001.jpg")) &&
                         exists(source + QStringLiteral("/A_0002.jpg")),
                     QStringLiteral("F1: originals still in place"));
}

// F2: a drive whose copies were deleted or damaged is not trusted, and removal is reached only with
// a byte-identical copy of every original on the drive.
void staleDrive(RunState& run) {
    // Goes through four runs on one catalog and drive: a first archive, a plain run over aged
    // copies, a removal run over copies aged again, and a removal run over an intact drive. Each
    // relies on the state left by the one before.
    const QString source = run.scratch + QStringLiteral("/F2-Source");
    QDir().mkpath(source);
    writeScene(source + QStringLiteral("/B_0001.jpg"), 511, QStringLiteral("2026:07:02 09:00:00"));
    writeScene(source + QStringLiteral("/B_0002.jpg"), 512, QStringLiteral("2026:07:02 09:05:00"));
    writeScene(source + QStringLiteral("/B_0003.jpg"), 513, QStringLiteral("2026:07:02 09:10:00"));
    // The bytes cycle through 0 to 250. As 251 doesn't divide 256, byte 256 holds 5 rather than 0
    // again, so neighbouring 256-byte blocks differ and a shifted or repeated block changes the
    // digest.
    QByteArray video(9000, 0);
    for (int i = 0; i < video.size(); ++i)
        video[i] = char(i % 251);
    // Shares its base name with B_0003.jpg, as does the sidecar below, so five files on disk scan
    // as three items.
    writeBytes(source + QStringLiteral("/B_0003.MOV"), video);
    writeText(source + QStringLiteral("/B_0003.xmp"),
              QStringLiteral(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)"));
    const std::vector<MediaItem> items = scanMeta(Url::fromPath(source));

    const QUrl archive = Url::fromPath(run.scratch + QStringLiteral("/F2-Drive/Archive"));
    const QString archivePath = Url::path(archive);
    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/F2.sqlite")));
    Archiver archiver(catalog);
    const ArchiveProgress setup = archiver.run(items, quiet(archive), ignoreProgress);
    run.report.check(
        items.size() == 3 && setup.copied == 3,
        QStringLiteral("F2: setup archived 3 items incl. a Live Photo (copied %1)").arg(setup.copied));

    makeStale(archive);
    // Without removal, two of the three items are expected to be copied again, against all three
    // in the removal run below. The skipped count is only reported, not checked.
    const ArchiveProgress plain = archiver.run(items, quiet(archive), ignoreProgress);
    run.report.check(
        plain.copied == 2 && exists(archivePath + QStringLiteral("/B_0001.jpg")) &&
            exists(archivePath + QStringLiteral("/B_0003.MOV")),
        QStringLiteral("F2: plain skip notices the missing file and missing Live Photo video and copies "
                       "them again (copied %1, skipped %2)")
            .arg(plain.copied)
            .arg(plain.skipped));

    // The plain run has just put the missing files back, so the drive must be aged again or the
    // removal run would meet mostly whole copies.
    makeStale(archive);
    const auto box = std::make_shared<TestBox>();
    // Set only now, since the two earlier runs don't ask for removal. It compares digests at the
    // moment of handover and leaves the originals in place, which lets the last run use them
    // again.
    archiver.removeHook = provingHook(box, archive);
    ArchiveOptions removal = quiet(archive);
    removal.deleteOriginalsAfterVerify = true;
    const ArchiveProgress recopy = archiver.run(items, removal, ignoreProgress);
    run.report.check(
        recopy.copied == 3 && recopy.skipped == 0,
        QStringLiteral("F2: with removal on, stale/damaged/incomplete entries are re-copied, not trusted "
                       "(copied %1, skipped %2)")
            .arg(recopy.copied)
            .arg(recopy.skipped));
    // Five files are three JPEGs, one .MOV and one .xmp. The count matters because allProven also
    // holds for a box that was reset and never handed anything.
    run.report.check(
        box->urls().size() == 5 && box->allProven(),
        QStringLiteral("F2: every original (incl. .MOV and .xmp) had a byte-identical copy on the drive "
                       "before removal (%1 files, proven %2)")
            .arg(qint64(box->urls().size()))
            .arg(boolText(box->allProven())));

    // Without this, the five files from the run before would make the count ten, and an earlier
    // failed proof would stick to this run.
    box->reset();
    const ArchiveProgress intact = archiver.run(items, removal, ignoreProgress);
    const qint64 handed = qint64(box->urls().size());
    // Skipped items still hand over their originals when removal is on: nothing is copied, yet all
    // five files must reach the hook with a proven copy.
    run.report.check(
        intact.skipped == 3 && intact.copied == 0 && handed == 5 && box->allProven(),
        QStringLiteral("F2: an intact archive is re-read and then accepted (skipped %1, removed %2)")
            .arg(intact.skipped)
            .arg(handed));
}

// F3: a card offloaded to one drive is skipped on that drive only, and only while its copies are there.
void cardOffloads(RunState& run) {
    const QString card = run.scratch + QStringLiteral("/F3-Card");
    QDir().mkpath(card);
    writeScene(card + QStringLiteral("/C_0001.jpg"), 521, QStringLiteral("2026:07:03 09:00:00"));
    writeScene(card + QStringLiteral("/C_0002.jpg"), 522, QStringLiteral("2026:07:03 09:05:00"));
    const std::vector<MediaItem> items = scanMeta(Url::fromPath(card));

    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/F3.sqlite")));
    Archiver archiver(catalog);
    // Performs one offload of the card. The drive name picks the destination folder and the
    // identity is what the archiver is told the drive is; the catalog is shared by all calls, so
    // memory carries over from one to the next.
    const auto cardRun = [&](const QString& drive, const QString& identity) {
        ArchiveOptions options =
            quiet(Url::fromPath(run.scratch + u'/' + drive + QStringLiteral("/Archive")));
        // Makes an ordinary scratch folder count as a card, so the offload memory can be tested
        // without real hardware.
        options.debugTreatSourceAsCard = true;
        options.debugDestinationUUID = identity;
        return archiver.run(items, options, ignoreProgress);
    };
    const QString driveA = QStringLiteral("F3-DriveA");
    const QString driveB = QStringLiteral("F3-DriveB");
    const QString idA = QStringLiteral("TEST-DRIVE-A");

    const ArchiveProgress first = cardRun(driveA, idA);
    const ArchiveProgress again = cardRun(driveA, idA);
    // Card skips have their own counter, skippedFromCard, apart from the plain skipped count used
    // in F2.
    run.report.check(
        first.copied == 2 && again.skippedFromCard == 2 && again.copied == 0,
        QStringLiteral("F3: same card to the same drive again is skipped (copied %1, then skipped %2)")
            .arg(first.copied)
            .arg(again.skippedFromCard));

    // Folder and identity both change while the catalog already knows both files from drive A, so
    // two copies here show that the memory is kept per drive.
    const ArchiveProgress other = cardRun(driveB, QStringLiteral("TEST-DRIVE-B"));
    const QString archiveB = run.scratch + u'/' + driveB + QStringLiteral("/Archive");
    run.report.check(
        other.copied == 2 && other.skippedFromCard == 0 && exists(archiveB + QStringLiteral("/C_0001.jpg")) &&
            exists(archiveB + QStringLiteral("/C_0002.jpg")),
        QStringLiteral(
            "F3: the same card to a different drive is copied, not skipped (copied %1, skipped %2)")
            .arg(other.copied)
            .arg(other.skippedFromCard));

    const QString deleted = run.scratch + u'/' + driveA + QStringLiteral("/Archive/C_0001.jpg");
    // The result isn't checked here: if the file stayed, the next run would have no reason to copy
    // one file and the check below would fail.
    QFile::remove(deleted);
    const ArchiveProgress refill = cardRun(driveA, idA);
    // One of each is the point: C_0001.jpg is copied back while C_0002.jpg, still on the drive, is
    // skipped. Two copies would mean that one missing file had voided the memory of the whole
    // card.
    run.report.check(
        refill.copied == 1 && refill.skippedFromCard == 1 && exists(deleted),
        QStringLiteral("F3: a file deleted from the drive since the last offload is copied again (copied "
                       "%1, skipped %2)")
            .arg(refill.copied)
            .arg(refill.skippedFromCard));
}

} // namespace

// Each scenario builds its own source folder and catalog file under run.scratch, so none needs the
// results of another.
void scenarioFChecks(RunState& run) {
    sourceAsDestination(run);
    staleDrive(run);
    cardOffloads(run);
}

} // namespace SelfTest
