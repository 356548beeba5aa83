// Removal of originals after verified copies: copies that are the originals, the two-copy rule
// over mounted and unplugged drives, the Trash on a real drive, the hook, and the one deletion of
// photo-library items at the end of a run.
#include "CopyFixture.h"

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "media/MediaItem.h"
#include "media/PhotosSource.h"
#include "media/VolumeInfo.h"
#include "platform/files/Trash.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace {

using Kind = TestDrives::Kind;

const QString keptLine = QStringLiteral(": kept the original — its archived copy couldn't be confirmed as a "
                                        "separate file.");

// A file item over files that exist now; sizes as the scanner would give them.
MediaItem fileItem(const QString& primary, const QStringList& companions = {}) {
    std::vector<QUrl> urls;
    qint64 companionSize = 0;
    for (const QString& companion : companions) {
        urls.push_back(QUrl::fromLocalFile(companion));
        companionSize += QFileInfo(companion).size();
    }
    return MediaItem(QUrl::fromLocalFile(primary), urls, MediaKind::photo, QFileInfo(primary).size(),
                     companionSize, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
}

std::vector<QUrl> urls(const QStringList& paths) {
    std::vector<QUrl> result;
    for (const QString& path : paths)
        result.push_back(QUrl::fromLocalFile(path));
    return result;
}

// Files in a drive's own Trash, "<mount>/.Trash-<uid>/files".
QStringList trashedOn(const TestDrive& drive) {
    return QDir(drive.path(QStringLiteral(".Trash-%1/files").arg(::getuid()))).entryList(QDir::Files);
}

class Removal : public CopyTest {
protected:
    // Removes with the given options and answers the progress it left.
    // `archived`: the originals as they were archived; as they are now when not given.
    ArchiveProgress remove(const MediaItem& item, const std::vector<QUrl>& copies,
                           const std::set<QString>& verifiedOn = {QStringLiteral("RUN-DRIVE")},
                           bool requireTwoCopies = false, const std::optional<QString>& sha = std::nullopt,
                           const std::vector<QString>& companionShas = {},
                           const std::optional<Archiver::SourceStamps>& archived = std::nullopt) {
        ArchiveOptions options(QUrl::fromLocalFile(scratch_.path()));
        options.deleteOriginalsAfterVerify = true;
        options.requireTwoCopies = requireTwoCopies;
        ArchiveProgress progress;
        archiver().removeOriginal(item, sha, companionShas, copies, verifiedOn, options, photos, progress,
                                  archived ? *archived : Archiver::stampsOf(item.allFiles()));
        return progress;
    }

    // Records a complete copy of (sha, companion shas) on `drive` at `relPaths` (main file first).
    void record(const QString& drive, const QString& sha, const QStringList& relPaths,
                const std::vector<QString>& companionShas) {
        Catalog& catalog = archiver().catalog();
        catalog.upsertVolume(drive, drive, 0, 0);
        const qint64 id = catalog.insert({drive,
                                          relPaths[0],
                                          MediaKind::photo,
                                          10,
                                          sha,
                                          std::nullopt,
                                          std::nullopt,
                                          0,
                                          0,
                                          std::nullopt,
                                          {},
                                          0,
                                          std::nullopt,
                                          {},
                                          std::nullopt,
                                          std::nullopt});
        for (size_t i = 0; i < companionShas.size(); ++i)
            catalog.addCompanion(id, relPaths[static_cast<int>(i) + 1], companionShas[i], std::nullopt,
                                 std::nullopt);
    }

    std::vector<Archiver::PhotoDeletion> photos;
};

// The copies must be files of their own: any doubt keeps the original in place, with one line.
TEST_F(Removal, ACopyThatIsNotASeparateFileKeepsTheOriginal) {
    const QString original = scratch_.write("card/IMG_0001.JPG", "original");
    const QString sidecar = scratch_.write("card/IMG_0001.XMP", "sidecar");
    const QString copy = scratch_.write("drive/IMG_0001.JPG", "original");
    const QString hardLink = scratch_.file("drive/IMG_0001.XMP");
    ASSERT_TRUE(QFile::link(original, scratch_.file("drive/link.JPG")));
    ASSERT_EQ(::link(QFile::encodeName(sidecar).constData(), QFile::encodeName(hardLink).constData()), 0);
    ASSERT_TRUE(QFile::link(scratch_.file("drive/gone"), scratch_.file("drive/dangling.JPG")));

    const std::pair<const char*, QStringList> cases[] = {
        {"no copies", {}},
        {"a copy missing", {copy, scratch_.file("drive/missing.XMP")}},
        {"a companion copy hard-linked to the original", {copy, hardLink}},
        {"a copy that is the original's own path", {original}},
        {"a link to the original", {scratch_.file("drive/link.JPG")}},
        {"a dangling link", {copy, scratch_.file("drive/dangling.JPG")}},
    };
    int hookCalls = 0;
    archiver().removeHook = [&](const std::vector<QUrl>&) { ++hookCalls; };
    for (const auto& [name, copies] : cases) {
        SCOPED_TRACE(name);
        const ArchiveProgress progress = remove(fileItem(original, {sidecar}), urls(copies));
        EXPECT_EQ(progress.keptForSafety, 1);
        EXPECT_EQ(progress.errors, QStringList{"IMG_0001.JPG" + keptLine});
        EXPECT_EQ(progress.trashed, 0);
        EXPECT_EQ(progress.freedBytes, 0);
    }
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(readFile(original), "original");

    // A photo-library item is kept the same way, and not queued.
    MediaItem library;
    library.photosID = QStringLiteral("ASSET/L0/001");
    library.name = QStringLiteral("IMG_4000.HEIC");
    const ArchiveProgress progress = remove(library, {});
    EXPECT_EQ(progress.errors, QStringList{"IMG_4000.HEIC" + keptLine});
    EXPECT_TRUE(photos.empty());
}

// On a real drive the originals go into that drive's own Trash; a file that cannot move (immutable
// on ext4, so even root cannot) gives one line, the others still go, and nothing is counted.
TEST_F(Removal, OriginalsOnADriveGoToItsTrashAndAnUnmovableFileIsReported) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive card = TestDrives::ext4(QStringLiteral("CARD"), 16);
    QDir().mkpath(card.path("DCIM"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(card.path("DCIM/" + name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    };
    const QString copy = scratch_.write("drive/copy.CR2", "copy");

    const QString raw = write("IMG_1.CR2", QByteArray(3000, 'r'));
    const QString jpeg = write("IMG_1.JPG", QByteArray(200, 'j'));
    const QString xmp = write("IMG_1.XMP", "xmp");
    MediaItem item = fileItem(raw, {jpeg, xmp});
    QFile::remove(xmp); // gone already: nothing to move, no reason to keep the rest
    ArchiveProgress progress = remove(item, urls({copy}));
    EXPECT_TRUE(progress.errors.isEmpty()) << progress.errors.join('\n').toStdString();
    EXPECT_EQ(progress.trashed, 1);
    EXPECT_EQ(progress.freedBytes, 3203);
    EXPECT_FALSE(QFile::exists(raw));
    EXPECT_FALSE(QFile::exists(jpeg));
    EXPECT_EQ(trashedOn(card), (QStringList{"IMG_1.CR2", "IMG_1.JPG"}));

    // An item none of whose files is left still counts as removed, with its full size.
    progress = remove(item, urls({copy}));
    EXPECT_EQ(progress.trashed, 1);
    EXPECT_EQ(progress.freedBytes, 3203);

    const QString raw2 = write("IMG_2.CR2", "raw2");
    const QString locked = write("IMG_2.XMP", "locked");
    if (QProcess::execute("chattr", {"+i", locked}) != 0) GTEST_SKIP() << "chattr +i is refused here";
    progress = remove(fileItem(raw2, {locked}), urls({copy}));
    QProcess::execute("chattr", {"-i", locked});
    ASSERT_EQ(progress.errors.size(), 1);
    EXPECT_TRUE(progress.errors[0].startsWith("Couldn't move IMG_2.XMP to Trash: "))
        << progress.errors[0].toStdString();
    EXPECT_EQ(progress.trashed, 0);
    EXPECT_EQ(progress.freedBytes, 0);
    EXPECT_EQ(progress.keptForSafety, 0);
    EXPECT_EQ(readFile(locked), "locked");
    EXPECT_FALSE(QFile::exists(raw2));
    EXPECT_TRUE(trashedOn(card).contains("IMG_2.CR2"));
}

// The hook receives what exists, in place of the Trash, and the item counts as removed.
TEST_F(Removal, TheHookGetsTheFilesThatExistAndNothingIsMoved) {
    const QString raw = scratch_.write("card/IMG_5.CR2", QByteArray(100, 'r'));
    const QString jpeg = scratch_.write("card/IMG_5.JPG", QByteArray(20, 'j'));
    const QString xmp = scratch_.write("card/IMG_5.XMP", QByteArray(3, 'x'));
    const QString copy = scratch_.write("drive/IMG_5.CR2", "copy");
    const MediaItem item = fileItem(raw, {jpeg, xmp});
    QFile::remove(jpeg);

    std::vector<std::vector<QUrl>> handed;
    archiver().removeHook = [&](const std::vector<QUrl>& files) { handed.push_back(files); };
    ArchiveProgress progress = remove(item, urls({copy}));
    EXPECT_EQ(handed, (std::vector<std::vector<QUrl>>{urls({raw, xmp})}));
    EXPECT_EQ(progress.trashed, 1);
    EXPECT_EQ(progress.freedBytes, 123);
    EXPECT_TRUE(QFile::exists(raw) && QFile::exists(xmp));

    // Called even when nothing is left.
    QFile::remove(raw);
    QFile::remove(xmp);
    progress = remove(item, urls({copy}));
    EXPECT_EQ(handed.back(), std::vector<QUrl>{});
    EXPECT_EQ(progress.trashed, 1);
}

// An original written to after it was archived (a recording that went on) holds bytes no copy
// has, and a companion that turned up later was never copied: both stay where they are.
TEST_F(Removal, OriginalsChangedOrAddedSinceTheyWereArchivedStay) {
    const QString movie = scratch_.write("card/CLIP.MOV", QByteArray(100, 'm'));
    const QString xmp = scratch_.write("card/CLIP.XMP", QByteArray(3, 'x'));
    const QString copy = scratch_.write("drive/CLIP.MOV", QByteArray(100, 'm'));
    const MediaItem item = fileItem(movie, {xmp});
    const Archiver::SourceStamps archived = Archiver::stampsOf({QUrl::fromLocalFile(movie)});
    {
        QFile grown(movie);
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write("more");
    }
    std::vector<std::vector<QUrl>> handed;
    archiver().removeHook = [&](const std::vector<QUrl>& files) { handed.push_back(files); };
    const ArchiveProgress progress =
        remove(item, urls({copy}), {QStringLiteral("RUN-DRIVE")}, false, std::nullopt, {}, archived);
    EXPECT_EQ(handed, std::vector<std::vector<QUrl>>{std::vector<QUrl>{}});
    EXPECT_EQ(progress.trashed, 0);
    EXPECT_EQ(progress.freedBytes, 0);
    EXPECT_EQ(progress.errors,
              (QStringList{"Couldn't move CLIP.MOV to Trash: it changed after it was archived.",
                           "Couldn't move CLIP.XMP to Trash: it changed after it was archived."}));
}

// With two copies required, drives count when this run verified them, when the catalog records
// them and they are unplugged, or when they are plugged in and hold every file of the copy.
TEST_F(Removal, TheTwoCopyRuleCountsRunDrivesAndCatalogedDrives) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive other = TestDrives::ext4(QStringLiteral("OTHER"), 16);
    const QString otherUUID = VolumeInfo::from(other.url())->uuid;
    const QString raw = scratch_.write("card/IMG_7.CR2", "raw bytes");
    const QString xmp = scratch_.write("card/IMG_7.XMP", "xmp bytes");
    const QString copy = scratch_.write("drive/IMG_7.CR2", "raw bytes");
    const QString rawSha = sha("raw bytes"), xmpSha = sha("xmp bytes");
    const MediaItem item = fileItem(raw, {xmp});
    record("UNPLUGGED", rawSha, {"A/IMG_7.CR2", "A/IMG_7.XMP"}, {xmpSha});
    // The plugged-in drive lacks the sidecar the catalog records there.
    record(otherUUID, rawSha, {"B/IMG_7.CR2", "B/IMG_7.XMP"}, {xmpSha});
    QDir().mkpath(other.path("B"));
    QFile(other.path("B/IMG_7.CR2")).open(QIODevice::WriteOnly);

    int removed = 0;
    archiver().removeHook = [&](const std::vector<QUrl>&) { ++removed; };
    struct Case {
        const char* name;
        std::set<QString> verifiedOn;
        std::optional<QString> sha;
        std::vector<QString> companionShas;
        bool removes;
    };
    const std::vector<QString> noCompanion;
    const Case cases[] = {
        {"one run drive and an unplugged catalogued one", {"RUN"}, rawSha, {xmpSha}, true},
        {"two run drives, whatever the catalog says", {"RUN", "MIRROR"}, std::nullopt, {}, true},
        {"no digest: only the run's drives count", {"RUN"}, std::nullopt, {}, false},
        {"the digest matches nothing", {"RUN"}, sha("other"), {}, false},
        {"the unplugged drive is the run's own", {"UNPLUGGED"}, rawSha, {xmpSha}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removed = 0;
        const ArchiveProgress progress =
            remove(item, urls({copy}), c.verifiedOn, true, c.sha, c.companionShas);
        EXPECT_EQ(removed, c.removes ? 1 : 0);
        EXPECT_EQ(progress.keptForSafety, c.removes ? 0 : 1);
        EXPECT_TRUE(progress.errors.isEmpty());
    }

    // Only the mounted drive, missing a file, is on offer: kept without a line.
    const QString soloSha = sha("solo");
    record(otherUUID, soloSha, {"B/IMG_7.CR2", "B/IMG_7.XMP"}, {xmpSha});
    removed = 0;
    ArchiveProgress progress = remove(item, urls({copy}), {"RUN"}, true, soloSha, {xmpSha});
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(progress.keptForSafety, 1);
    EXPECT_TRUE(progress.errors.isEmpty());

    // Once the file is there (and the cached list of mounts still holds the drive) it counts.
    QFile(other.path("B/IMG_7.XMP")).open(QIODevice::WriteOnly);
    progress = remove(item, urls({copy}), {"RUN"}, true, soloSha, {xmpSha});
    EXPECT_EQ(removed, 1);

    // A mounted copy that is the original itself, through a hard link, does not count.
    ASSERT_TRUE(QFile::remove(other.path("B/IMG_7.XMP")));
    TempFolder onDrive(other.mountPoint());
    const QString linkedXmp = onDrive.write("IMG_8.XMP", "xmp bytes");
    ASSERT_EQ(::link(QFile::encodeName(linkedXmp).constData(),
                     QFile::encodeName(other.path("B/IMG_7.XMP")).constData()),
              0);
    const MediaItem onTheDrive = fileItem(raw, {linkedXmp});
    removed = 0;
    progress = remove(onTheDrive, urls({copy}), {"RUN"}, true, soloSha, {xmpSha});
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(progress.keptForSafety, 1);
}

// Mounted volumes are listed at most once per 15 s: a drive mounted meanwhile is seen only after.
TEST_F(Removal, MountedVolumesAreCachedForFifteenSeconds) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const auto at = [](const QDateTime& moment) { return [moment] { return moment; }; };
    const auto before = archiver().mountedVolumes(at(start));
    TestDrive late = TestDrives::ext4(QStringLiteral("LATE"), 16);
    const QString uuid = VolumeInfo::from(late.url())->uuid;

    EXPECT_EQ(archiver().mountedVolumes(), before);
    EXPECT_EQ(archiver().mountedVolumes(at(start.addSecs(-3600))), before); // a clock set back
    EXPECT_EQ(archiver().mountedVolumes(at(start.addMSecs(14000))), before);
    const auto after = archiver().mountedVolumes(at(start.addSecs(16)));
    ASSERT_TRUE(after.contains(uuid));
    EXPECT_EQ(after.at(uuid), late.url());
}

// Photo-library items are queued by removal and deleted in one request at the end.
TEST_F(Removal, PhotoLibraryItemsAreDeletedInOneBatchAtTheEnd) {
    TestPhotoLibrary test;
    const QString jpeg = GeneratedMedia::writeJpeg(test.scratch("in") + "/IMG_1.JPG", {64, 48});
    const QString first = test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
    const QString second = test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
    const QString copy = scratch_.write("drive/IMG_1.JPG", "copy");
    for (const QString& id : {first, second}) {
        MediaItem item;
        item.photosID = id;
        item.fileSize = 1000;
        item.companionSize = 500;
        const ArchiveProgress progress = remove(item, urls({copy}));
        EXPECT_EQ(progress, ArchiveProgress{}); // nothing counted until the batch
    }
    EXPECT_EQ(photos, (std::vector<Archiver::PhotoDeletion>{{first, 1500}, {second, 1500}}));

    std::vector<QString> phases;
    const auto report = [&](const ArchiveProgress& p) { phases.push_back(p.phase); };
    ArchiveProgress progress;
    archiver().deleteQueuedPhotos({}, progress, report);
    EXPECT_EQ(progress, ArchiveProgress{}); // an empty queue does nothing, not even a report
    EXPECT_TRUE(phases.empty());

    int asked = 0;
    LocalPhotoLibrary::setDeletionConfirmation([&](int) { return ++asked, false; });
    archiver().deleteQueuedPhotos(photos, progress, report);
    EXPECT_EQ(progress.errors,
              QStringList{"Photos didn't remove the archived items (Photos didn't delete them.). They're "
                          "safely archived; you can delete them in Photos yourself."});
    EXPECT_EQ(progress.removedFromPhotos, 0);
    EXPECT_EQ(progress.freedBytes, 0);
    EXPECT_TRUE(PhotosSource::asset(first) && PhotosSource::asset(second));

    progress = ArchiveProgress{};
    progress.freedBytes = 7;
    LocalPhotoLibrary::setDeletionConfirmation([&](int) { return ++asked, true; });
    archiver().deleteQueuedPhotos(photos, progress, report);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(progress.removedFromPhotos, 2);
    EXPECT_EQ(progress.freedBytes, 3007);
    EXPECT_TRUE(progress.errors.isEmpty());
    EXPECT_EQ(progress.phase, "Removing archived photos from Photos");
    EXPECT_EQ(phases, (std::vector<QString>(2, "Removing archived photos from Photos")));
    EXPECT_FALSE(PhotosSource::asset(first) || PhotosSource::asset(second));
}

} // namespace
