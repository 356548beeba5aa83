#include "library/Restore.h"

#include "ArchiveDrives.h"
#include "archive/PlainAsset.h"
#include "catalog/CatalogFixture.h"
#include "core/Errors.h"
#include "platform/files/FileLock.h"
#include "platform/files/FileOps.h"
#include "support/QtPrint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace {

const QByteArray photo = QByteArray(200'000, 'h') + "heic";
const QByteArray motion = QByteArray(100'000, 'm') + "mov";

class RestoreTest : public ArchiveDrivesTest {
protected:
    // IMG_0042.HEIC with its motion clip, on A in its dated folder and on B under other names.
    void SetUp() override {
        ArchiveDrivesTest::SetUp();
        if (IsSkipped()) return;
        asset = archive(*a, "2024/2024-05-01", {{"IMG_0042.HEIC", photo}, {"IMG_0042.MOV", motion}});
        archive(*b, "copies", {{"IMG_0042 (2).HEIC", photo}, {"IMG_0042 (2).MOV", motion}});
    }

    Recovery::Restored restore(const std::map<QString, QUrl>& mounted) {
        Archiver archiver(catalog);
        return Recovery::restore(asset, Url::fromPath(destination.path()), mounted, catalog, archiver);
    }

    // The message of the RecoveryError the restore ends with.
    QString failure(const std::map<QString, QUrl>& mounted) {
        try {
            restore(mounted);
        } catch (const RecoveryError& error) {
            return error.message();
        }
        return QStringLiteral("<restored>");
    }

    std::map<QString, QUrl> onlyA() {
        std::map<QString, QUrl> map = mounts();
        map.erase(bUUID);
        return map;
    }

    std::map<QString, QUrl> onlyB() {
        std::map<QString, QUrl> map = mounts();
        map.erase(aUUID);
        return map;
    }

    QString expectedFolder(const QString& suffix = {}) const {
        return destination.path() + QStringLiteral("/%1-IMG_0042%2").arg(asset.id).arg(suffix);
    }

    CatalogAsset asset;
    const TempFolder destination;
};

TEST_F(RestoreTest, WithItsOwnDriveUnpluggedTheItemComesFromTheOtherUnderItsOwnNames) {
    a->unmount();
    const Recovery::Restored restored = restore(mounts());

    EXPECT_EQ(Url::path(restored.folder), expectedFolder());
    ASSERT_EQ(restored.files.size(), 2u);
    EXPECT_EQ(restored.files[0].path, "IMG_0042.HEIC");
    EXPECT_EQ(restored.files[1].path, "IMG_0042.MOV");
    EXPECT_EQ(restored.files[0].stored, asset.sha256);
    EXPECT_EQ(restored.files[0].original, asset.sha256);
    EXPECT_EQ(read(expectedFolder() + "/IMG_0042.HEIC"), photo);
    EXPECT_EQ(read(expectedFolder() + "/IMG_0042.MOV"), motion);

    // Again: the earlier restore is the answer, and the second staging folder is gone.
    EXPECT_EQ(Url::path(restore(mounts()).folder), expectedFolder());
    EXPECT_EQ(entries(destination.path()), QStringList{QFileInfo(expectedFolder()).fileName()});
}

TEST_F(RestoreTest, ACopyWhoseCompanionWasStoredWithOtherBytesIsNoSource) {
    // B's clip recorded with the same original but other stored bytes, as credits would make it.
    const CatalogAsset onB = assetAt(bUUID, "copies/IMG_0042 (2).HEIC");
    Catalog::NewAsset copy = plainAsset(bUUID, onB.relPath, MediaKind::photo, onB.size, onB.sha256);
    copy.captureDate = onB.captureDate;
    const qint64 id = catalog.insert(copy);
    write(b->path("copies/IMG_0042 (2).MOV"), "other bytes");
    const Catalog::CompanionRecord clip = catalog.companions(asset.id).at(0);
    catalog.addCompanion(
        id, "copies/IMG_0042 (2).MOV", clip.sha256,
        QString::fromLatin1(QCryptographicHash::hash("other bytes", QCryptographicHash::Sha256).toHex()),
        std::nullopt);

    EXPECT_EQ(failure(onlyB()), "Plug in Archive A to restore IMG_0042.HEIC.");
    EXPECT_TRUE(entries(destination.path()).isEmpty());
}

TEST_F(RestoreTest, ATakenNameGetsTheNextNumberUnlessItHoldsThisRestore) {
    write(expectedFolder(), "a plain file");
    QDir().mkpath(expectedFolder(" (2)"));
    write(expectedFolder(" (2)") + "/IMG_0042.HEIC", "another picture");
    write(expectedFolder(" (2)") + "/IMG_0042.MOV", motion);

    EXPECT_EQ(Url::path(restore(mounts()).folder), expectedFolder(" (3)"));
    EXPECT_EQ(read(expectedFolder()), "a plain file");
    EXPECT_EQ(read(expectedFolder(" (2)") + "/IMG_0042.HEIC"), "another picture");
}

TEST_F(RestoreTest, ANameTakenJustBeforeTheMoveIsNeverReplaced) {
    // Another program makes an empty folder at the free name the restore found, as it moves there.
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (target == expectedFolder()) QDir().mkpath(target);
    }});
    const Recovery::Restored restored = restore(mounts());
    FileOps::setInterferenceForTesting({});

    EXPECT_EQ(Url::path(restored.folder), expectedFolder(" (2)"));
    EXPECT_TRUE(entries(expectedFolder()).isEmpty());
    EXPECT_EQ(read(expectedFolder(" (2)") + "/IMG_0042.HEIC"), photo);
}

TEST_F(RestoreTest, AFolderHoldingTheSourcesThemselvesIsNeverTakenForARestore) {
    // An item archived into the very folder a restore of it into "restores" would be named.
    const qint64 nextID = assetAt(bUUID, "copies/IMG_0042 (2).HEIC").id + 1;
    const QString own = QStringLiteral("restores/%1-IMG_0043").arg(nextID);
    asset = archive(*a, own, {{"IMG_0043.HEIC", photo}, {"IMG_0043.MOV", motion}});
    ASSERT_EQ(asset.id, nextID);

    Archiver archiver(catalog);
    const Recovery::Restored restored =
        Recovery::restore(asset, Url::fromPath(a->path("restores")), onlyA(), catalog, archiver);
    EXPECT_EQ(Url::path(restored.folder), a->path(own + " (2)"));
    EXPECT_EQ(entries(a->path(own)), QStringList({"IMG_0043.HEIC", "IMG_0043.MOV"}));
}

TEST_F(RestoreTest, EachDamagedCopyIsPassedOverAndReportedWhenNoneIsLeft) {
    flipByte(a->path("2024/2024-05-01/IMG_0042.HEIC"));
    EXPECT_EQ(read(Url::path(restore(mounts()).folder) + "/IMG_0042.HEIC"), photo);
    QDir(expectedFolder()).removeRecursively();

    flipByte(b->path("copies/IMG_0042 (2).HEIC"));
    EXPECT_EQ(failure(mounts()),
              "Checksum mismatch for IMG_0042.HEIC.\nChecksum mismatch for IMG_0042 (2).HEIC.");
    EXPECT_TRUE(entries(destination.path()).isEmpty()); // no staging folder left
}

// Checksums the catalog holds in upper case are the same digests, and an empty stored checksum is
// an unknown one: neither makes an intact copy a mismatch.
TEST_F(RestoreTest, ChecksumsInUpperCaseOrEmptyStillRestore) {
    {
        SqliteFile raw(data.path() + "/Catalog.sqlite");
        raw.exec("UPDATE assets SET sha256 = upper(sha256), stored_sha = ''");
        raw.exec("UPDATE companions SET sha256 = upper(sha256), stored_sha = upper(stored_sha)");
    }
    asset = assetAt(aUUID, "2024/2024-05-01/IMG_0042.HEIC");
    ASSERT_TRUE(asset.sha256 && *asset.sha256 == asset.sha256->toUpper());
    const Recovery::Restored restored = restore(onlyA());
    EXPECT_EQ(read(Url::path(restored.folder) + "/IMG_0042.HEIC"), photo);
    EXPECT_EQ(read(Url::path(restored.folder) + "/IMG_0042.MOV"), motion);
}

TEST_F(RestoreTest, WithNoDriveMountedTheMessageNamesEveryDriveThatHasIt) {
    EXPECT_EQ(failure({}), "Plug in Archive A or Archive B to restore IMG_0042.HEIC.");
}

TEST_F(RestoreTest, ACancelledEngineCreatesNothing) {
    Archiver archiver(catalog);
    archiver.cancel();
    const QString target = destination.path() + "/not yet";
    EXPECT_THROW(Recovery::restore(asset, Url::fromPath(target), mounts(), catalog, archiver),
                 CancellationError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

// Stopped once both files were read back and before either took its name: the item is not placed,
// though each of its files verified, and nothing is left in the destination.
TEST_F(RestoreTest, AStopAfterTheFilesWereReadBackPlacesNothing) {
    Archiver archiver(catalog);
    std::mutex lock;
    std::condition_variable wake;
    int renaming = 0; // files read back and about to take their names in the staging folder
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (!target.startsWith(destination.path() + "/.brindlow-")) return;
        std::unique_lock guard(lock);
        if (++renaming == 2) archiver.cancel();
        wake.notify_all();
        // The files are read back side by side: the first waits here until the second is read too.
        wake.wait_for(guard, std::chrono::seconds(20), [&] { return renaming >= 2; });
    }});
    EXPECT_THROW(Recovery::restore(asset, Url::fromPath(destination.path()), onlyA(), catalog, archiver),
                 CancellationError);
    FileOps::setInterferenceForTesting({});
    EXPECT_EQ(renaming, 2);
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(RestoreTest, AnItemWithoutChecksumsTakesTheFilesGroupedWithIt) {
    QDir().mkpath(a->path("raw"));
    for (const char* name : {"IMG_0042.CR2", "IMG_0042.JPG", "IMG_0042.xmp", "IMG_00420.JPG", "IMG_0042.txt"})
        write(a->path(QStringLiteral("raw/") + name), name);
    catalog.insert(plainAsset(aUUID, "raw/IMG_0042.CR2", MediaKind::raw, 12));
    asset = assetAt(aUUID, "raw/IMG_0042.CR2");

    const Recovery::Restored restored = restore(mounts());
    QStringList names;
    for (const Recovery::ArchiveFile& file : restored.files) {
        names << file.path;
        EXPECT_EQ(file.original, file.stored);
    }
    EXPECT_EQ(names.first(), "IMG_0042.CR2");
    names.sort();
    EXPECT_EQ(names, QStringList({"IMG_0042.CR2", "IMG_0042.JPG", "IMG_0042.xmp"}));
    EXPECT_EQ(entries(Url::path(restored.folder)), names);
    EXPECT_EQ(read(Url::path(restored.folder) + "/IMG_0042.xmp"), "IMG_0042.xmp");
}

// A restore or second copy that was killed leaves its hidden staging folder behind; the next
// transfer to that folder removes such leftovers, but never one a live transfer is writing into,
// nor anything that only looks like one.
TEST_F(RestoreTest, TheNextTransferRemovesStagingFoldersLeftByAKilledOne) {
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "restoreEach" : "restore");
        const TempFolder into, outside;
        const auto staging = [&] {
            return into.path() + "/.brindlow-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        };
        const auto put = [](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(path).path());
            write(path, bytes);
        };
        const QString leftover = staging(), inUse = staging(), link = staging();
        put(leftover + "/IMG_0042.HEIC.brindlow-partial", QByteArray(1 << 20, 'x'));
        put(inUse + "/IMG_0042.HEIC.brindlow-partial", "being written");
        put(outside.path() + "/kept.jpg", "kept");
        ASSERT_TRUE(QFile::link(outside.path(), link));
        put(into.path() + "/.brindlow-mine/kept.jpg", "kept");
        put(into.path() + "/.brindlow-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                "-note.txt",
            "a file, not a folder");
        const std::optional<FileLock> held = FileLock::tryLock(inUse, FileLock::Create::No);
        ASSERT_TRUE(held);

        Archiver archiver(catalog);
        std::optional<Recovery::Restored> restored;
        if (batch) {
            Recovery::restoreEach({asset}, Url::fromPath(into.path()), mounts(), catalog, archiver,
                                  [&](size_t, const Recovery::Restored* result, const std::exception_ptr&) {
                                      if (result) restored = *result;
                                  });
        } else {
            restored = Recovery::restore(asset, Url::fromPath(into.path()), mounts(), catalog, archiver);
        }

        ASSERT_TRUE(restored);
        EXPECT_FALSE(QFileInfo::exists(leftover));
        EXPECT_EQ(read(inUse + "/IMG_0042.HEIC.brindlow-partial"), "being written");
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(read(outside.path() + "/kept.jpg"), "kept");
        EXPECT_EQ(read(into.path() + "/.brindlow-mine/kept.jpg"), "kept");
        QStringList left =
            QDir(into.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        EXPECT_EQ(left.size(), 5) << left.join(", ").toStdString();
        EXPECT_TRUE(left.contains(QStringLiteral("%1-IMG_0042").arg(asset.id)));
    }
}

} // namespace
