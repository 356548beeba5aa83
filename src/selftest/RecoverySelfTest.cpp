// The recovery self-test: a hand-made library on two folder drives, taken through a second copy,
// restores, a drive check and repairs, then catalog backup and rebuild and an archive receipt.
#include "selftest/RecoverySelfTest.h"

#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "library/HealthCheck.h"
#include "library/Repair.h"
#include "library/Restore.h"
#include "library/TripSelection.h"
#include "media/ContentHasher.h"
#include "media/VolumeInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

namespace RecoverySelfTest {

namespace {

// Builds a one-photo library in plain folders, two of which act as drives, and puts the catalog,
// restore, repair, rebuild and receipt code through it. A Fixture carries paths, digests, the
// catalog and the archiver from stage to stage. The stages run in a fixed order, because each
// works on the files and rows left by earlier ones: the rebuild expects two recorded copies, and
// the receipts need the motion clip repaired. Expected results go to the check callback, while a
// step that cannot be carried out throws and ends the run.
const QString stillName = QStringLiteral("Family & Beach.jpg");
const QString motionName = QStringLiteral("Family & Beach.mov");
const QString previewName = QStringLiteral("demo-preview.jpg");
// Plain text, not real media: the checks compare bytes and digests. The two differ in content and
// length (10 and 11 bytes), so one can't pass for the other.
const QByteArray stillBytes = QByteArrayLiteral("still data");
const QByteArray motionBytes = QByteArrayLiteral("motion data");
const QString driveAID = QStringLiteral("recovery-A");
const QString driveBID = QStringLiteral("recovery-B");

// A plain write that replaces the file's contents; the errno and path go with a failure.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure, and the flush brings out errors that buffering would hold
    // back until close(), which reports nothing. The code is EIO whatever the cause; the actual
    // reason is in the error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw FileSystemError(EIO, path, file.errorString());
    file.close();
}

// A file that can't be opened throws instead of giving empty bytes, so a missing file stops the
// run and is not mistaken for an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RecoveryError(QStringLiteral("Couldn't read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Parents are created too, and a folder that already exists counts as success.
void makeFolder(const QString& path) {
    if (!QDir().mkpath(path)) throw RecoveryError(QStringLiteral("Couldn't create the folder %1.").arg(path));
}

// The catalog writes that answer false instead of throwing: a set-up that did not happen must
// stop the run under its own name rather than show up as puzzling checks further on.
void require(bool written, const QString& step) {
    if (!written) throw RecoveryError(QStringLiteral("Recovery set-up failed: couldn't %1.").arg(step));
}

QString sha(const QString& path) {
    return ContentHasher::sha256(Url::fromPath(path), BypassCache::No);
}

// True for an empty list as well, so a caller that needs rows must test for them separately, as
// the rebuild check does by expecting two search hits. With copies = 2, rows counting {2, 2} pass
// and {2, 1} fail.
bool allCount(const std::vector<CatalogAsset>& rows, qint64 copies) {
    return std::all_of(rows.begin(), rows.end(),
                       [&](const CatalogAsset& row) { return row.copies == copies; });
}

QStringList names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What one run carries from its first half (copies, restores, repairs) into its second (backup,
// rebuild, receipts).
struct Fixture {
    QString root;   // "Recovery cases"
    QString driveA; // the folders standing for the two drives
    QString driveB;
    QString restored;
    std::unique_ptr<Catalog> catalog;
    // Built from the catalog and declared after it, so it is destroyed first.
    std::unique_ptr<Archiver> archiver;
    VolumeInfo volumeA;
    VolumeInfo volumeB;
    QString stillDigest;
    QString motionDigest;
    // Drive id to root folder, as handed to restore and repair to say which drives are connected.
    // onlyB leaves drive A out although its folder is still on disk.
    std::map<QString, QUrl> bothMounted;
    std::map<QString, QUrl> onlyB;
    CatalogAsset asset; // the at-risk record of the still, on drive A only
    qint64 assetID = 0;

    QString stillOnA() const { return driveA + u'/' + stillName; }
    QString motionOnA() const { return driveA + u'/' + motionName; }
};

// Keeps the real volume's other facts and replaces only root, id and name, so two folders on one
// disk pass as two separate drives.
VolumeInfo driveFrom(const VolumeInfo& volume, const QString& folder, const QString& id,
                     const QString& name) {
    VolumeInfo drive = volume;
    drive.url = Url::fromPath(folder);
    drive.uuid = id;
    drive.name = name;
    return drive;
}

// Order matters here: folders come before the catalog file that lives among them, files before
// their digests, and the asset row before the companion and face that refer to its id.
void setUp(Fixture& f, const QUrl& base) {
    f.root = Url::path(base) + QStringLiteral("/Recovery cases");
    f.driveA = f.root + QStringLiteral("/A");
    f.driveB = f.root + QStringLiteral("/B");
    f.restored = f.root + QStringLiteral("/Restored");
    makeFolder(f.driveA);
    makeFolder(f.driveB);
    makeFolder(f.restored);

    f.catalog = std::make_unique<Catalog>(Url::fromPath(f.root + QStringLiteral("/First.sqlite")));
    f.archiver = std::make_unique<Archiver>(*f.catalog);

    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(f.root));
    if (!volume) throw RecoveryError(QStringLiteral("Couldn't describe the volume of %1.").arg(f.root));
    f.volumeA = driveFrom(*volume, f.driveA, driveAID, QStringLiteral("Shelf A"));
    f.volumeB = driveFrom(*volume, f.driveB, driveBID, QStringLiteral("Shelf B"));
    require(f.catalog->upsertVolume(driveAID, f.volumeA.name, 1000, 100), QStringLiteral("record drive A"));
    require(f.catalog->upsertVolume(driveBID, f.volumeB.name, 1000, 100), QStringLiteral("record drive B"));
    f.bothMounted = {{driveAID, f.volumeA.url}, {driveBID, f.volumeB.url}};
    f.onlyB = {{driveBID, f.volumeB.url}};

    put(f.stillOnA(), stillBytes);
    put(f.motionOnA(), motionBytes);
    // Taken from the files as written, while they are known to be good. These digests go into the
    // catalog and later decide whether the repair and the receipts match.
    f.stillDigest = sha(f.stillOnA());
    f.motionDigest = sha(f.motionOnA());
    // The preview holds the still's bytes, not an image; after the rebuild only its presence is
    // checked.
    put(Url::path(f.catalog->previewsDirectory()) + u'/' + previewName, stillBytes);

    // The still lies directly in drive A's folder, so its path relative to the drive is just the
    // file name.
    const Catalog::NewAsset row{.volumeUUID = driveAID,
                                .relPath = stillName,
                                .kind = MediaKind::photo,
                                .size = stillBytes.size(),
                                .sha256 = f.stillDigest,
                                .captureDate = QDateTime::currentDateTimeUtc(),
                                .camera = std::nullopt,
                                .width = 10,
                                .height = 10,
                                .duration = std::nullopt,
                                .labels = {QStringLiteral("beach")},
                                .faces = 1,
                                .thumbName = previewName,
                                .ocr = QString(),
                                .storedSha = std::nullopt,
                                .sourceID = std::nullopt};
    f.assetID = f.catalog->insert(row);
    require(f.catalog->addCompanion(f.assetID, motionName, f.motionDigest, f.motionDigest, std::nullopt),
            QStringLiteral("record the motion clip"));
    require(f.catalog->addFace(f.assetID, {1.0f, 0.0f, 0.0f}, previewName),
            QStringLiteral("record the face"));
    // Comes after the face has been added, as person 1 is named here. The search by this name in
    // the rebuilt catalog depends on it, just as the label check depends on the next line.
    require(f.catalog->namePerson(1, QStringLiteral("Sorvi")), QStringLiteral("name the person"));
    require(f.catalog->labelDrive(driveAID, QStringLiteral("Drawer 1")), QStringLiteral("label drive A"));

    // Fetched through the single-copy list rather than used straight from the insert, which also
    // proves that the catalog counts the new asset as having one copy.
    const std::vector<CatalogAsset> atRisk = f.catalog->allAssets(CatalogQuery::Copies::single);
    const auto it = std::find_if(atRisk.begin(), atRisk.end(),
                                 [&](const CatalogAsset& candidate) { return candidate.id == f.assetID; });
    if (it == atRisk.end())
        throw RecoveryError(QStringLiteral("The at-risk list doesn't hold the new asset %1.").arg(stillName));
    // A snapshot from before the second copy exists; later catalog changes do not reach it.
    f.asset = *it;
}

// Each step prepares the next: drive B gets its copy, a restore runs with only B connected, then
// the clip on A is damaged and repaired from B, first with B's copy spoilt and then with it
// mended.
void copyRestoreAndRepair(Fixture& f, const Check& check) {
    Catalog& catalog = *f.catalog;

    // A second drive's copy made the way the library makes one: a verified restore onto it.
    const Recovery::Restored copyOnB =
        Recovery::restore(f.asset, Url::fromPath(f.driveB), f.bothMounted, catalog, *f.archiver);
    // The emptiness test must come first, since front() on an empty list is undefined. An asset
    // already on drive B is refused too, because a copy there would not be a second drive.
    if (copyOnB.files.empty() || !copyOnB.files.front().original || f.asset.volumeUUID == driveBID)
        throw RecoveryError(QStringLiteral("Choose a second drive for %1.").arg(f.asset.fileName));
    catalog.recordReplica(f.asset, f.volumeB, copyOnB.folder, copyOnB.files);
    // Both halves are needed: no row may be left with a single copy, and the rows that exist must
    // count exactly 2.
    check(catalog.allAssets(CatalogQuery::Copies::single).empty() &&
              allCount(catalog.allAssets(CatalogQuery::Copies::any), 2),
          QStringLiteral("Second verified drive clears at-risk on the whole Live Photo"));

    QStringList tripDrives;
    for (const CatalogAsset& row :
         Recovery::tripItems(catalog.allAssets(CatalogQuery::Copies::any), {driveBID}, catalog))
        tripDrives << row.volumeUUID;
    // Comparing whole lists checks the number as well as the drive: {A, B} or {B, B} would fail,
    // and only one row from B passes.
    check(tripDrives == QStringList{driveBID},
          QStringLiteral("Day and trip restore select a single online edition of a mirrored asset"));

    // The asset record names drive A, which is missing from this map, so the bytes have to come
    // from the copy on B.
    const Recovery::Restored first =
        Recovery::restore(f.asset, Url::fromPath(f.restored), f.onlyB, catalog, *f.archiver);
    check(contents(Url::path(first.folder) + u'/' + motionName) == motionBytes,
          QStringLiteral("Restore uses online alternate and brings back the matching motion clip"));

    // Same destination as before, now with both drives connected. Getting the same folder back
    // shows that no second restore was laid beside the first; cleanPath keeps differences in
    // spelling, such as a trailing slash, from counting.
    const Recovery::Restored retry =
        Recovery::restore(f.asset, Url::fromPath(f.restored), f.bothMounted, catalog, *f.archiver);
    check(QDir::cleanPath(Url::path(retry.folder)) == QDir::cleanPath(Url::path(first.folder)),
          QStringLiteral("Retry reuses a verified complete restore"));

    // The 11-byte clip becomes 7 bytes, so both its length and its digest change. The still is
    // left alone, and the exact comparison below fails if it is reported too.
    put(f.motionOnA(), QByteArrayLiteral("damaged"));
    const HealthCheck::Result health = HealthCheck::run(
        driveAID, Url::fromPath(f.driveA), catalog, [](qint64, qint64) {}, [] { return false; });
    check(health.changed == std::vector<QString>{motionName},
          QStringLiteral("Health check finds a damaged companion"));

    const QString motionOnB = Url::path(copyOnB.folder) + u'/' + motionName;
    // Now neither drive holds a good clip. The repair must hand the name back as unrepaired and
    // leave A's 7 bytes as they are, not swap one bad file for another.
    put(motionOnB, QByteArrayLiteral("also damaged"));
    const std::vector<QString> unrepaired =
        Recovery::repair(health.changed, driveAID, f.bothMounted, catalog);
    check(unrepaired.size() == 1 && contents(f.motionOnA()) == QByteArrayLiteral("damaged"),
          QStringLiteral("Repair preserves target if the alternate is also damaged"));

    // With B's clip good again, the same list of changed files is repaired once more, and this
    // time nothing may be left over. The later receipt stages rely on A's clip matching its digest
    // from here on.
    put(motionOnB, motionBytes);
    const std::vector<QString> repairedAgain =
        Recovery::repair(health.changed, driveAID, f.bothMounted, catalog);
    check(repairedAgain.empty() && sha(f.motionOnA()) == f.motionDigest,
          QStringLiteral("Repair replaces damaged companion with verified bytes"));
}

// Backs the catalog up onto drive A and rebuilds a separate catalog from there, so what the checks
// find in the new one has travelled through the backup.
void rebuildFromBackup(Fixture& f, const Check& check) {
    // The second backup must replace the first whole, as a drive's backup is rewritten each run.
    f.catalog->writeBackup(Url::fromPath(f.driveA));
    f.catalog->writeBackup(Url::fromPath(f.driveA));

    const QString freshFolder = f.root + QStringLiteral("/Fresh Mac");
    Catalog fresh(Url::fromPath(freshFolder + QStringLiteral("/Library.sqlite")));
    fresh.rebuild(Url::fromPath(f.driveA));

    CatalogQuery byPerson;
    byPerson.text = QStringLiteral("Sorvi");
    const std::map<QString, QString> labels = fresh.driveLabels();
    const auto label = labels.find(driveAID);
    // Two hits are expected for the one named photo, its row on A and its row on B. The label is
    // compared only after the lookup is known to have found one, so a missing label fails the
    // check instead of reading past the map's end.
    check(fresh.search(byPerson).size() == 2 && allCount(fresh.allAssets(CatalogQuery::Copies::any), 2) &&
              label != labels.end() && label->second == QStringLiteral("Drawer 1"),
          QStringLiteral("Rebuilt library restores people search, copy counts and drive labels"));
    check(QFileInfo::exists(Url::path(fresh.previewsDirectory()) + u'/' + previewName),
          QStringLiteral("Rebuilt library restores offline previews"));

    // Only a rebuild over a catalog that holds something saves it aside first.
    fresh.rebuild(Url::fromPath(f.driveA));
    const QStringList freshNames = names(freshFolder);
    check(std::any_of(freshNames.begin(), freshNames.end(),
                      [](const QString& name) { return name.startsWith(QStringLiteral("Before Rebuild")); }),
          QStringLiteral("Rebuild retains a recoverable snapshot of the previous catalog"));
}

// Runs a real archive of one hand-built item with previews and the drive index switched off, then
// looks for the receipt and the catalog backup in the destination.
void archiveWithReceipt(Fixture& f, const Check& check) {
    const QString receiptRoot = f.root + QStringLiteral("/Receipt archive");
    ArchiveOptions options(Url::fromPath(receiptRoot));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.writeDriveIndex = false;
    options.writeMHL = true;
    const MediaItem item(Url::fromPath(f.stillOnA()), {Url::fromPath(f.motionOnA())}, MediaKind::photo,
                         stillBytes.size(), motionBytes.size(), std::nullopt, QDateTime::currentDateTime(),
                         std::nullopt);
    const ArchiveProgress result = f.archiver->run({item}, options, [](const ArchiveProgress&) {});
    const QStringList rootNames = names(receiptRoot);
    // The still and its clip form one item, so the expected count is 1 although two files are
    // archived.
    check(result.copied == 1 && result.errors.isEmpty() &&
              std::any_of(rootNames.begin(), rootNames.end(),
                          [](const QString& name) { return name.endsWith(QStringLiteral(".mhl")); }) &&
              QFileInfo::exists(receiptRoot + QStringLiteral("/Brindlow Library Backup/Catalog.sqlite")),
          QStringLiteral("Normal archive writes the MHL receipt and recoverable catalog backup"));
}

// Writes a receipt for drive A directly, without an archive run, and reads it back through an XML
// parser. Both files are verified against the digests taken at set-up, so the repair must have
// succeeded before this.
void receiptByHand(Fixture& f, const Check& check, const std::optional<QString>& schema) {
    MHLReceipt receipt;
    const QUrl driveA = Url::fromPath(f.driveA);
    const auto never = [] { return false; };
    receipt.verify(Url::fromPath(f.stillOnA()), driveA, f.stillDigest, never);
    receipt.verify(Url::fromPath(f.motionOnA()), driveA, f.motionDigest, never);
    receipt.write(driveA);

    const QUrl written = findReceipt(driveA);
    // The list must match in order, still first, as the files were verified. The "&" in both names
    // has to be escaped in the XML and come back as a plain character.
    check(receiptFiles(written) == QStringList{stillName, motionName},
          QStringLiteral("MHL receipt lists both verified resources and preserves special characters"));

    // Given but empty still counts: the validator then reports the missing schema as a failure.
    if (!schema) return;
    const QString validator = QStringLiteral("/usr/bin/xmllint");
    QProcess process;
    // The validator's own messages appear in this run's output, where they explain a failed check.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(validator, {QStringLiteral("--nonet"), QStringLiteral("--noout"),
                              QStringLiteral("--schema"), *schema, Url::path(written)});
    // -1 waits without a time limit. A validator that can't be started throws, which keeps that
    // apart from a receipt that fails validation.
    if (!process.waitForStarted(-1))
        throw RecoveryError(QStringLiteral("Couldn't start %1: %2").arg(validator, process.errorString()));
    process.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    check(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
          QStringLiteral("Receipt validates against the MHL 1.1 schema"));
}

} // namespace

// Tests for presence first, because reading the variable gives an empty string both when it is
// unset and when it is set to nothing; only the unset case skips validation.
std::optional<QString> schemaFromEnvironment() {
    if (!qEnvironmentVariableIsSet("BRINDLOW_MHL_TEST_SCHEMA")) return std::nullopt;
    return qEnvironmentVariable("BRINDLOW_MHL_TEST_SCHEMA");
}

void run(const QUrl& base, const Check& check, const std::optional<QString>& schema) {
    try {
        // Lives inside the try block, so the archiver and catalog are destroyed before a handler
        // runs. The folders on disk stay.
        Fixture fixture;
        setUp(fixture, base);
        copyRestoreAndRepair(fixture, check);
        rebuildFromBackup(fixture, check);
        archiveWithReceipt(fixture, check);
        receiptByHand(fixture, check, schema);
    } catch (const RecoveryError&) {
        // Already the type callers expect, so it passes through with its message unchanged.
        throw;
    } catch (const std::exception&) {
        // Every way out is a RecoveryError carrying the step's own message, so the caller's one
        // failed line reads as the catalog, file system or digest put it.
        throw RecoveryError(errorMessage(std::current_exception()));
    }
}

} // namespace RecoverySelfTest
