// A run and a rebuild of its library, asked for in the same program or done by another program
// meanwhile: the run keeps every row it recorded, or its drives keep their earlier backups.
#include "PlainAsset.h"
#include "RunFixture.h"

#include "core/Errors.h"
#include "media/VolumeInfo.h"
#include "support/TestDrives.h"

#include <sqlite3.h>

#include <optional>

namespace {

class RunCatalogSwap : public RunTest {
protected:
    std::vector<MediaItem> items(const QString& prefix, int count) {
        std::vector<MediaItem> list;
        for (int i = 0; i < count; ++i)
            list.push_back(sourceItem(QStringLiteral("%1%2.JPG").arg(prefix).arg(i), 20'000, quint32(i + 1)));
        return list;
    }
    QString databasePath() const { return scratch_.path() + "/catalog/Catalog.sqlite"; }

    // The rows of the backup in `folder`.
    static int backupRows(const QString& folder) {
        sqlite3* db = nullptr;
        int rows = -1;
        const QByteArray path = (folder + "/Brindlow Library Backup/Catalog.sqlite").toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM assets;", -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW)
                rows = sqlite3_column_int(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return rows;
    }
};

TEST_F(RunCatalogSwap, ARebuildAskedForDuringARunIsRefusedAndTheRunKeepsEveryRow) {
    // Another library's backup, holding one item of its own.
    const QString elsewhere = scratch_.file("elsewhere/Catalog.sqlite");
    {
        Catalog other(Url::fromPath(elsewhere));
        other.insert(plainAsset("ELSEWHERE", "theirs.jpg", MediaKind::photo, 10, QStringLiteral("theirs")));
        other.writeBackup(Url::fromPath(scratch_.file("elsewhere/drive")));
    }
    ArchiveOptions options(url(scratch_.file("dest/Brindlow Archive")));
    std::optional<QString> refusal;
    recordCopies([&] {
        if (refusal) return;
        try {
            archiver().catalog().rebuild(Url::fromPath(scratch_.file("elsewhere/drive")));
            refusal = QString();
        } catch (const RecoveryError& error) {
            refusal = error.message();
        }
    });

    const ArchiveProgress done = run(items("P", 6), options);

    EXPECT_EQ(done.copied, 6);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->startsWith("The library can't be rebuilt while an archive run"))
        << refusal->toStdString();
    EXPECT_EQ(archiver().catalog().totalCount(), 6);
    EXPECT_EQ(backupRows(scratch_.file("dest/Brindlow Archive")), 6);
}

// Another program put an earlier backup in place of the library while the run recorded: the rows
// the run recorded before are gone, so its drive keeps the backup it had, not a shortened one.
TEST_F(RunCatalogSwap, ARunWhoseRowsWereSwappedAwayLeavesTheDriveItsEarlierBackup) {
    const QString dest = scratch_.file("dest/Brindlow Archive");
    ArchiveOptions options(url(dest));
    ASSERT_EQ(run(items("A", 3), options).copied, 3);
    ASSERT_EQ(backupRows(dest), 3);
    // What another program's rebuild would copy in: the drive's backup as it is now.
    const QString earlier = scratch_.file("earlier/Catalog.sqlite");
    ASSERT_TRUE(QFile::copy(dest + "/Brindlow Library Backup/Catalog.sqlite", earlier));

    renewArchiver();
    int recorded = 0;
    recordCopies([&] {
        if (++recorded != 2) return;
        sqlite3 *source = nullptr, *library = nullptr;
        ASSERT_EQ(sqlite3_open_v2(earlier.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(
            sqlite3_open_v2(databasePath().toUtf8().constData(), &library, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        // The run's extras may be writing the library this moment; the other program waits its
        // turn as any SQLite writer would.
        sqlite3_busy_timeout(library, 30000);
        sqlite3_backup* swap = sqlite3_backup_init(library, "main", source, "main");
        ASSERT_NE(swap, nullptr);
        EXPECT_EQ(sqlite3_backup_step(swap, -1), SQLITE_DONE);
        EXPECT_EQ(sqlite3_backup_finish(swap), SQLITE_OK);
        sqlite3_close(source);
        sqlite3_close(library);
    });
    const ArchiveProgress done = run(items("B", 4), options);

    EXPECT_EQ(done.copied, 4);
    ASSERT_EQ(done.errors.size(), 1) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.errors[0].contains("no longer holds 2 of the items this run recorded"))
        << done.errors[0].toStdString();
    EXPECT_EQ(backupRows(dest), 3) << "the drive's backup was replaced by a library that lost rows";
}

// The user removed one of the run's two drives from the library while the run recorded: that
// drive's rows went on purpose, so the run says so rather than blaming another program, the drive
// keeps its earlier backup, and the other drive, whose rows all stand, is backed up as usual.
TEST_F(RunCatalogSwap, ADriveRemovedFromTheLibraryDuringARunIsNamedAndTheOtherDriveBackedUp) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive kept = TestDrives::tmpfs(QStringLiteral("Kept"), 16);
    TestDrive removed = TestDrives::tmpfs(QStringLiteral("Removed"), 16);
    ArchiveOptions options = flatInto(kept.path("Archive"));
    options.mirrorRoot = url(removed.path("Archive"));
    options.writeDriveIndex = false;
    const std::optional<VolumeInfo> volume = VolumeInfo::of(removed.url());
    ASSERT_TRUE(volume);
    int recorded = 0;
    recordCopies([&] {
        if (++recorded == 2) {
            EXPECT_TRUE(archiver().catalog().removeVolume(volume->uuid));
        }
    });

    const ArchiveProgress done = run(items("R", 4), options);

    EXPECT_EQ(done.copied, 4);
    EXPECT_EQ(done.errors, QStringList{"Catalog backup on Removed: the drive was removed from the library "
                                       "during this run, so it keeps its earlier backup."})
        << done.errors.join('\n').toStdString();
    EXPECT_EQ(backupRows(kept.mountPoint()), 6) << "four items on Kept, the last two on Removed";
    EXPECT_FALSE(QFileInfo::exists(removed.path("Brindlow Library Backup")));
}

} // namespace
