// The standalone backup on drives, and rebuilding a catalog from one, hostile ones included.
#include "CatalogFixture.h"

#include "core/Errors.h"
#include "platform/files/FileLock.h"
#include "platform/files/FileStatus.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <semaphore>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Every file under `folder`, relative, sorted.
QStringList filesUnder(const QString& folder) {
    QStringList list;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        list.append(QDir(folder).relativeFilePath(it.next()));
    list.sort();
    return list;
}

// Spoils a backup's database with SQL of the test's own connection.
std::function<void(const QString&)> tamper(const QString& sql) {
    return [sql](const QString& backup) { SqliteFile(backup + "/Catalog.sqlite").exec(sql); };
}

// Spoils the first cell pointer of the assets table's root page: the database still opens, and its
// integrity check reports the damage over several lines.
void damageAssetsPage(const QString& backup) {
    const QString path = backup + "/Catalog.sqlite";
    qint64 root = 0, pageSize = 0;
    {
        SqliteFile raw(path);
        root = raw.rows("SELECT rootpage FROM sqlite_master WHERE name='assets'").at(0).at(0).toLongLong();
        pageSize = raw.rows("PRAGMA page_size").at(0).at(0).toLongLong();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((root - 1) * pageSize + 8));
    file.write("\xff\xf0", 2);
}

// Puts a FIFO where a backup's file or its journal would be.
std::function<void(const QString&)> fifoAt(const QString& name, const QString& sqlFirst = QString()) {
    return [=](const QString& backup) {
        if (!sqlFirst.isEmpty()) SqliteFile(backup + "/Catalog.sqlite").exec(sqlFirst);
        QFile::remove(backup + "/" + name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(backup + "/" + name).constData(), 0600), 0);
    };
}

// Runs `work` on another thread while watching the FIFOs among `paths`. Opening one for reading
// would wait for a writer for ever; so whenever a reader has one open, this plays a writer with
// nothing to say (the reader sees an empty file and goes on) and fails the test instead of hanging.
void runWatchingFifos(const QStringList& paths, const std::function<void()>& work) {
    QStringList fifos;
    for (const QString& path : paths)
        if (const auto status = FileStatus::read(path, FollowLinks::No); status && !status->isRegular())
            fifos << path;
    auto done = std::async(std::launch::async, work);
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue; // ENXIO: nobody is reading it
            ::close(fd);
            ADD_FAILURE() << fifo.toStdString() << " was opened";
        }
    }
    done.get();
}

// Gives a backup's assets table the same columns in a WITHOUT ROWID table keyed by id.
void assetsWithoutRowid(const QString& backup) {
    SqliteFile file(backup + "/Catalog.sqlite");
    const QString columns = file.columns("assets").join(", ");
    file.exec("ALTER TABLE assets RENAME TO old_assets; CREATE TABLE assets(" + columns +
              ", PRIMARY KEY(id), UNIQUE(volume_uuid, rel_path)) WITHOUT ROWID;"
              "INSERT INTO assets SELECT * FROM old_assets; DROP TABLE old_assets;");
}

} // namespace

class CatalogBackupTest : public CatalogTest {
protected:
    QString previews() const { return Url::path(catalog->previewsDirectory()); }
    void writePreview(const QString& name, const QByteArray& bytes) {
        folder.write("Previews/" + name, bytes);
    }

    // A small library: a RAW+JPEG pair on two drives (one labelled), a photo with a face of a
    // named person, previews and a face thumbnail.
    void fillLibrary() {
        catalog->upsertVolume("V1", "Archive A", 100, 50);
        catalog->upsertVolume("V2", "Archive B", 100, 50);
        catalog->labelDrive("V1", "Drawer 1");
        for (const char* volume : {"V1", "V2"}) {
            auto pair = photo(volume, "2023/Trip/IMG_1.JPG", "pair");
            pair.labels = {"beach"};
            pair.thumbName = "p1.jpg";
            const qint64 id = catalog->insert(pair);
            catalog->addCompanion(id, "2023/Trip/IMG_1.CR3", "raw", std::nullopt, std::nullopt);
        }
        auto portrait = photo("V1", "2023/Home/IMG_2.JPG", "solo");
        portrait.thumbName = "p2.jpg";
        const qint64 id = catalog->insert(portrait);
        raw.exec(
            QStringLiteral("INSERT INTO faces(asset_id, cluster, embedding, thumb) VALUES(%1, 3, x'00ff', "
                           "'Faces/f1.jpg'); INSERT INTO people(cluster, name) VALUES(3, 'Anna');"
                           "UPDATE assets SET people='Anna' WHERE id=%1;"
                           "UPDATE assets_fts SET people='Anna' WHERE rowid=%1;")
                .arg(id));
        writePreview("p1.jpg", "preview one");
        writePreview("p2.jpg", "preview two");
        writePreview("Faces/f1.jpg", "face one");
    }

    // A catalog of its own in `home` holding one asset, so that a rebuild saves it aside.
    static std::unique_ptr<Catalog> catalogWithOneAsset(const TempFolder& home) {
        auto target = std::make_unique<Catalog>(Url::fromPath(home.path() + "/Catalog.sqlite"));
        target->insert(photo("LOCAL", "mine.jpg", "mine"));
        return target;
    }

    // What any catalog must go on doing after a rebuild, refused or not: record a drive, add an
    // asset and find it by a word.
    static void expectRecordsAndFinds(Catalog& c, const char* name) {
        c.upsertVolume("PROBE", "Probe drive", 100, 50);
        const auto drives = c.volumes();
        EXPECT_TRUE(std::any_of(drives.begin(), drives.end(),
                                [](const CatalogVolume& drive) { return drive.uuid == "PROBE"; }))
            << name << ": no drive recorded";
        auto probe = photo("PROBE", "Probe/zebracorn.jpg", "probe");
        probe.labels = {"zebracorn"};
        EXPECT_NO_THROW(c.insert(probe)) << name;
        CatalogQuery query;
        query.text = "zebracorn";
        EXPECT_EQ(c.search(query).size(), 1u) << name;
    }

    // What a rebuild must bring back, as text.
    static QStringList summary(Catalog& c) {
        QStringList lines;
        CatalogQuery anna;
        anna.text = "anna";
        CatalogQuery beach;
        beach.text = "beach";
        lines << QString::number(c.search(anna).size()) << QString::number(c.search(beach).size());
        for (const CatalogAsset& asset : c.allAssets(CatalogQuery::Copies::any)) {
            QStringList companions;
            for (const auto& companion : c.companions(asset.id))
                companions << companion.relPath + "=" + companion.sha256;
            lines << asset.volumeName + "/" + asset.relPath + " copies " + QString::number(asset.copies) +
                         " people " + asset.people + " thumb " + asset.thumbName.value_or("-") + " [" +
                         companions.join(",") + "]";
        }
        for (const auto& [uuid, label] : c.driveLabels())
            lines << uuid + " label " + label;
        lines << "other drives " +
                     QString::number(c.otherDrives(c.allAssets(CatalogQuery::Copies::any).front()).size());
        lines.sort();
        return lines;
    }
};

TEST_F(CatalogBackupTest, RoundTripThroughARealDriveKeepsTheWholeLibrary) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("ARCHIVE"), 32);
    fillLibrary();
    catalog->writeBackup(drive.url());

    const QString backup = drive.path("Brindlow Library Backup");
    EXPECT_EQ(filesUnder(backup),
              (QStringList{"Catalog.sqlite", "Previews/Faces/f1.jpg", "Previews/p1.jpg", "Previews/p2.jpg"}))
        << "a standalone database: no write-ahead log, no temporary files";
    {
        SqliteFile copy(backup + "/Catalog.sqlite");
        EXPECT_EQ(copy.value("PRAGMA journal_mode"), "delete");
    }
    EXPECT_EQ(filesUnder(backup), filesUnder(backup));

    // A new computer: its own small catalog, saved aside before the backup replaces it.
    TempFolder home;
    Catalog fresh(Url::fromPath(home.path() + "/Catalog.sqlite"));
    fresh.insert(photo("LOCAL", "mine.jpg", "mine"));
    ASSERT_EQ(fresh.allAssets(CatalogQuery::Copies::any).size(), 1u) << "searched before the rebuild too";
    fresh.rebuild(drive.url());

    const QStringList expected = summary(*catalog);
    EXPECT_EQ(summary(fresh), expected);
    ASSERT_EQ(expected.size(), 7) << expected.join('\n').toStdString();
    SqliteFile restored(home.path() + "/Catalog.sqlite");
    EXPECT_EQ(restored.rows("SELECT cluster, hex(embedding), thumb FROM faces"),
              (std::vector<QStringList>{{"3", "00FF", "Faces/f1.jpg"}}));
    EXPECT_EQ(restored.rows("SELECT cluster, name FROM people"), (std::vector<QStringList>{{"3", "Anna"}}));
    EXPECT_EQ(restored.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(contents(Url::path(*fresh.previewURL(QStringLiteral("Faces/f1.jpg")))), "face one");
    EXPECT_EQ(contents(Url::path(*fresh.previewURL(QStringLiteral("p1.jpg")))), "preview one");

    const QStringList aside = QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(filesUnder(home.path() + "/" + aside[0]),
              (QStringList{"Brindlow Library Backup/Catalog.sqlite"}));
    SqliteFile saved(home.path() + "/" + aside[0] + "/Brindlow Library Backup/Catalog.sqlite");
    EXPECT_EQ(saved.value("SELECT rel_path FROM assets"), "mine.jpg");

    // Naming the backup folder itself gives the same catalog.
    fresh.rebuild(Url::fromPath(backup));
    EXPECT_EQ(summary(fresh), expected);
}

TEST_F(CatalogBackupTest, ABackupWrittenAgainReplacesTheDatabaseAndAddsOnlyNewPreviews) {
    fillLibrary();
    TempFolder drive;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const QString backup = drive.path() + "/Brindlow Library Backup";
    drive.write("Brindlow Library Backup/Previews/p1.jpg", "kept as it is");

    auto later = photo("V1", "new.jpg", "new");
    later.thumbName = "p3.jpg";
    catalog->insert(later);
    writePreview("p3.jpg", "preview three");
    auto missing = photo("V1", "missing.jpg", "m");
    missing.thumbName = "gone.jpg";
    catalog->insert(missing);
    // A name that would leave the previews folder is skipped; everything else is still backed up.
    auto hostile = photo("V1", "hostile.jpg", "x");
    hostile.thumbName = "../Catalog.sqlite";
    catalog->insert(hostile);
    catalog->writeBackup(Url::fromPath(drive.path()));

    EXPECT_EQ(filesUnder(backup), (QStringList{"Catalog.sqlite", "Previews/Faces/f1.jpg", "Previews/p1.jpg",
                                               "Previews/p2.jpg", "Previews/p3.jpg"}));
    EXPECT_EQ(contents(backup + "/Previews/p1.jpg"), "kept as it is");
    SqliteFile copy(backup + "/Catalog.sqlite");
    EXPECT_EQ(copy.value("SELECT COUNT(*) FROM assets"), "6");
}

// A backup killed while it wrote leaves its partial database and journal; the next one removes
// those, and only those: not another backup's that is still under way, nor anything merely named
// like them.
TEST_F(CatalogBackupTest, ABackupRemovesWhatBackupsCutShortLeftAndNothingElse) {
    fillLibrary();
    TempFolder drive, elsewhere;
    const QString backup = drive.path() + "/Brindlow Library Backup";
    const QString stale = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial";
    const QString orphanJournal = "11111111-2222-3333-4444-555555555555.partial-journal";
    const QString live = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.partial";
    const QStringList lookAlikes = {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.partial", "notes.partial",
                                    "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial.bak",
                                    "X0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial",
                                    "22222222-2222-3333-4444-555555555555.partial-journal-old"};
    const QString linked = "CCCCCCCC-0000-0000-0000-000000000000.partial";
    const QString linkedJournal = "CCCCCCCC-1111-0000-0000-000000000000.partial-journal";
    const QString folderNamed = "DDDDDDDD-0000-0000-0000-000000000000.partial";
    drive.write("Brindlow Library Backup/" + stale, QByteArray(1 << 20, 'x'));
    drive.write("Brindlow Library Backup/" + stale + "-journal", "journal");
    drive.write("Brindlow Library Backup/" + orphanJournal, "journal");
    drive.write("Brindlow Library Backup/" + live, "under way");
    drive.write("Brindlow Library Backup/" + live + "-journal", "under way");
    for (const QString& name : lookAlikes)
        drive.write("Brindlow Library Backup/" + name, "not ours");
    const QString target = elsewhere.write("precious.sqlite", "precious");
    ASSERT_TRUE(QFile::link(target, backup + "/" + linked));
    ASSERT_TRUE(QFile::link(target, backup + "/" + linkedJournal));
    drive.write("Brindlow Library Backup/" + folderNamed + "/inside.txt", "kept");

    {
        // Another program's backup still writing into the same folder.
        const std::optional<FileLock> underWay = FileLock::tryLock(backup + "/" + live, FileLock::Create::No);
        ASSERT_TRUE(underWay.has_value());
        catalog->writeBackup(Url::fromPath(drive.path()));
    }

    QStringList expected = QStringList{"Catalog.sqlite", "Previews",    live,       live + "-journal",
                                       linked,           linkedJournal, folderNamed} +
                           lookAlikes;
    expected.sort();
    EXPECT_EQ(QDir(backup).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name),
              expected);
    EXPECT_EQ(contents(target), "precious");
    EXPECT_EQ(contents(backup + "/" + folderNamed + "/inside.txt"), "kept");
    EXPECT_EQ(contents(backup + "/" + live + "-journal"), "under way");
    SqliteFile copy(backup + "/Catalog.sqlite");
    EXPECT_EQ(copy.value("SELECT COUNT(*) FROM assets"), "3");
}

// A drive too small for the library: the message says why in words, and nothing is left on it
// but the folders, nor does an older backup there suffer.
TEST_F(CatalogBackupTest, ABackupOntoAFullDriveSaysTheDriveIsFull) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("SMALL"), 1);
    fillLibrary();
    catalog->writeBackup(drive.url());
    const QString database = drive.path("Brindlow Library Backup/Catalog.sqlite");
    const QByteArray before = contents(database);
    for (int i = 0; i < 300; ++i) {
        auto asset = photo("V1", QStringLiteral("Fill/IMG_%1.JPG").arg(i), QStringLiteral("fill%1").arg(i));
        asset.ocr = QString(4000, QChar(u'a' + i % 26));
        catalog->insert(asset);
    }
    try {
        catalog->writeBackup(drive.url());
        FAIL() << "a library larger than the drive was backed up";
    } catch (const RecoveryError& error) {
        EXPECT_EQ(error.message(),
                  "Couldn't finish the catalog snapshot: there is no space left on the drive "
                  "it is written to.");
    }
    EXPECT_EQ(filesUnder(drive.path("Brindlow Library Backup")),
              (QStringList{"Catalog.sqlite", "Previews/Faces/f1.jpg", "Previews/p1.jpg", "Previews/p2.jpg"}));
    EXPECT_EQ(contents(database), before);
}

TEST_F(CatalogBackupTest, AFallbackCatalogNeverOverwritesADrivesBackup) {
    fillLibrary();
    TempFolder drive;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const QString database = drive.path() + "/Brindlow Library Backup/Catalog.sqlite";
    const QByteArray good = contents(database);

    TempFolder temporary;
    const QString unopenable = folder.write("not-a-folder", "x") + "/Catalog.sqlite";
    auto fallback =
        Catalog::openWithFallback(Url::fromPath(unopenable), Url::fromPath(temporary.path() + "/fb.sqlite"));
    ASSERT_TRUE(fallback->isFallback());
    EXPECT_THROW(fallback->writeBackup(Url::fromPath(drive.path())), RecoveryError);
    EXPECT_EQ(contents(database), good);
}

TEST_F(CatalogBackupTest, HostileOrBrokenBackupsAreRefusedAndChangeNothing) {
    fillLibrary();
    TempFolder home;
    Catalog target(Url::fromPath(home.path() + "/Catalog.sqlite"));
    target.insert(photo("LOCAL", "mine.jpg", "mine"));

    struct Case {
        const char* name;
        std::function<void(const QString& backup)> spoil;
        const char* message; // the start of the expected message
    };
    const Case cases[] = {
        {"a trigger", tamper("CREATE TRIGGER t AFTER INSERT ON assets BEGIN DELETE FROM volumes; END"),
         "Couldn't validate catalog backup (unexpected trigger t)."},
        {"a view", tamper("CREATE VIEW v AS SELECT * FROM assets"),
         "Couldn't validate catalog backup (unexpected view v)."},
        {"another table", tamper("CREATE TABLE extra(x)"),
         "Couldn't validate catalog backup (unexpected table extra)."},
        {"another column", tamper("ALTER TABLE volumes ADD COLUMN x TEXT"),
         "Couldn't validate catalog backup (unexpected column x in volumes)."},
        {"a generated column", tamper("ALTER TABLE people ADD COLUMN g AS (upper(name))"),
         "Couldn't validate catalog backup (unexpected column g in people)."},
        {"an index over an expression", tamper("CREATE INDEX idx_x ON assets(lower(file_name))"),
         "Couldn't validate catalog backup (unexpected index idx_x)."},
        {"a conditional index", tamper("CREATE INDEX idx_y ON assets(size) WHERE size > 0"),
         "Couldn't validate catalog backup (unexpected index idx_y)."},
        {"another virtual table", tamper("CREATE VIRTUAL TABLE other USING fts5(x)"),
         "Couldn't validate catalog backup (unexpected table other)."},
        {"five of the six tables", tamper("DROP TABLE people"),
         "Couldn't validate catalog backup (5 of 6 tables, integrity: ok)."},
        {"damaged pages", damageAssetsPage, "Couldn't validate catalog backup (6 of 6 tables, integrity: "},
        {"not a database",
         [](const QString& backup) {
             QFile file(backup + "/Catalog.sqlite");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, 'x'));
         },
         "Couldn't validate catalog backup ("},
        {"no database", [](const QString& backup) { QFile::remove(backup + "/Catalog.sqlite"); },
         "Couldn't open Catalog.sqlite."},
        {"a database that is a link out of the backup",
         [&](const QString& backup) {
             QFile::remove(backup + "/Catalog.sqlite");
             QFile::link(home.path() + "/Catalog.sqlite", backup + "/Catalog.sqlite");
         },
         "Archive path leaves the selected folder."},
        {"previews that are a link out of the backup",
         [&](const QString& backup) {
             QDir(backup + "/Previews").removeRecursively();
             QFile::link(home.path(), backup + "/Previews");
         },
         "Archive path leaves the selected folder."},
    };
    const QStringList before = summary(target);
    for (const Case& c : cases) {
        TempFolder drive;
        catalog->writeBackup(Url::fromPath(drive.path()));
        const QString backup = drive.path() + "/Brindlow Library Backup";
        c.spoil(backup);
        try {
            target.rebuild(Url::fromPath(drive.path()));
            ADD_FAILURE() << c.name << " was restored";
        } catch (const RecoveryError& error) {
            EXPECT_TRUE(error.message().startsWith(c.message))
                << c.name << ": " << error.message().toStdString();
            // One line naming the problem; SQLite's whole report goes to the log.
            EXPECT_FALSE(error.message().contains(u'\n') || error.message().contains("***"))
                << c.name << ": " << error.message().toStdString();
        }
        EXPECT_EQ(summary(target), before) << c.name;
        EXPECT_TRUE(QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs).isEmpty()) << c.name;
    }

    TempFolder drive;
    catalog->writeBackup(Url::fromPath(drive.path()));
    QDir(drive.path() + "/Brindlow Library Backup/Previews").removeRecursively();
    EXPECT_THROW(target.rebuild(Url::fromPath(drive.path())), FileSystemError);
    EXPECT_EQ(summary(target), before);
    EXPECT_TRUE(QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs).isEmpty())
        << "refused before anything was saved aside";
}

TEST_F(CatalogBackupTest, RebuildingAnEmptyCatalogSavesNothingAside) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    // From a version that had fewer indexes and tables: what is missing is created again.
    SqliteFile(drive.path() + "/Brindlow Library Backup/Catalog.sqlite")
        .exec("DROP INDEX idx_assets_date; DROP TABLE card_offloads;");
    Catalog empty(Url::fromPath(home.path() + "/Catalog.sqlite"));
    empty.rebuild(Url::fromPath(drive.path() + "/Brindlow Library Backup"));
    EXPECT_EQ(empty.totalCount(), 3);
    EXPECT_TRUE(QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs).isEmpty());
    auto dated = photo("V1", "dated.jpg", "d");
    dated.captureDate = QDate(2020, 6, 1).startOfDay(Qt::LocalTime);
    empty.insert(dated);
    CatalogQuery year;
    year.year = 2020;
    EXPECT_EQ(empty.search(year).size(), 1u);
    EXPECT_TRUE(empty.recordOffload("CARD", "DCIM/a.jpg", "sig", 1, std::nullopt, "V1", {{"a.jpg", 1}}));

    EXPECT_EQ(empty.previewURL(std::nullopt), std::nullopt);
    EXPECT_EQ(empty.previewURL(QStringLiteral("a.jpg")), Url::fromPath(home.path() + "/Previews/a.jpg"));
}

// A backup is outside input. Whatever its tables declare, a rebuild either refuses it, leaving the
// catalog as it was with nothing saved aside, or gives a catalog that records and searches.
TEST_F(CatalogBackupTest, ABackupIsRestoredIntoAWorkingCatalogOrRefusedUntouched) {
    fillLibrary();
    enum class Outcome { restored, refused };
    struct Case {
        const char* name;
        std::function<void(const QString& backup)> spoil;
        Outcome outcome;
        const char* message = ""; // the start of the refusal's message
    };
    const Case cases[] = {
        // An empty table passes the integrity check whatever it forbids.
        {"volumes with CHECK(0)",
         tamper("DELETE FROM volumes; PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                "sql=replace(sql, 'name TEXT', 'name TEXT CHECK(0)') WHERE name='volumes';"),
         Outcome::restored},
        {"a UNIQUE index on assets(kind)",
         tamper("UPDATE assets SET kind='k'||id WHERE id>1; CREATE UNIQUE INDEX idx_kind ON assets(kind);"),
         Outcome::restored},
        {"sqlite_sequence at its maximum", tamper("UPDATE sqlite_sequence SET seq=9223372036854775807;"),
         Outcome::restored},
        {"an asset id at its maximum",
         tamper("UPDATE assets SET id=9223372036854775807 WHERE id=(SELECT MAX(id) FROM assets);"),
         Outcome::refused, "Couldn't validate catalog backup (no room for new assets: "},
        {"a WITHOUT ROWID assets table", assetsWithoutRowid, Outcome::restored},
        {"columns missing, as in older versions",
         tamper("ALTER TABLE assets DROP COLUMN ocr; ALTER TABLE volumes DROP COLUMN label;"),
         Outcome::restored},
        {"assets without their labels column", tamper("ALTER TABLE assets DROP COLUMN labels;"),
         Outcome::restored},
        {"people without their key",
         tamper("ALTER TABLE people RENAME TO p; CREATE TABLE people(name TEXT);"
                "INSERT INTO people SELECT name FROM p; DROP TABLE p;"),
         Outcome::refused, "Couldn't validate catalog backup (missing column cluster in people)."},
        {"assets with two rows at one path",
         tamper("ALTER TABLE assets RENAME TO a; CREATE TABLE assets AS SELECT * FROM a; DROP TABLE a;"
                "UPDATE assets SET volume_uuid='V1';"),
         Outcome::refused, "Couldn't validate catalog backup (assets: UNIQUE constraint failed"},
        {"corrupt full-text data", tamper("UPDATE assets_fts_data SET block=randomblob(length(block));"),
         Outcome::restored},
        // Read, this full-text structure asks for more memory than there is: the rebuild never
        // reads it.
        {"full-text data that claims more than memory holds",
         tamper("UPDATE assets_fts_data SET block=x'81d4e9ab304d4896f9e17fd8f0816496da087a3ebecc676a' "
                "WHERE id=10;"),
         Outcome::restored},
        {"a full-text table of other columns",
         tamper("DROP TABLE assets_fts; CREATE VIRTUAL TABLE assets_fts USING fts5(ocr, people);"),
         Outcome::restored},
        {"pages of 512 bytes", tamper("PRAGMA page_size=512; VACUUM;"), Outcome::restored},
        {"pages of 65536 bytes", tamper("PRAGMA page_size=65536; VACUUM;"), Outcome::restored},
        {"a FIFO as the database", fifoAt("Catalog.sqlite"), Outcome::refused,
         "Couldn't open Catalog.sqlite."},
        {"a FIFO as its journal", fifoAt("Catalog.sqlite-journal"), Outcome::restored},
        {"a FIFO as the write-ahead log of a WAL database",
         fifoAt("Catalog.sqlite-wal", "PRAGMA journal_mode=WAL;"), Outcome::restored},
    };
    const QStringList restored = summary(*catalog);
    for (const Case& c : cases) {
        TempFolder drive, home;
        catalog->writeBackup(Url::fromPath(drive.path()));
        const QString backup = drive.path() + "/Brindlow Library Backup";
        c.spoil(backup);
        const auto target = catalogWithOneAsset(home);
        const QStringList before = summary(*target);

        std::optional<QString> refusal;
        runWatchingFifos(
            {backup + "/Catalog.sqlite", backup + "/Catalog.sqlite-journal", backup + "/Catalog.sqlite-wal"},
            [&] {
                try {
                    target->rebuild(Url::fromPath(drive.path()));
                } catch (const RecoveryError& error) {
                    refusal = error.message();
                }
            });
        const QStringList aside = QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs);
        if (c.outcome == Outcome::refused) {
            EXPECT_TRUE(refusal && refusal->startsWith(c.message))
                << c.name << ": " << refusal.value_or("restored").toStdString();
            EXPECT_EQ(summary(*target), before) << c.name;
            EXPECT_TRUE(aside.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(refusal) << c.name << ": " << refusal->toStdString();
            EXPECT_EQ(target->totalCount(), 3) << c.name;
            CatalogQuery trip;
            trip.text = "trip";
            EXPECT_EQ(target->search(trip).size(), 2u) << c.name << ": restored rows not searchable";
            EXPECT_EQ(aside.size(), 1) << c.name;
            // Rows and index entries that went over as the backup stores them must still agree.
            EXPECT_EQ(SqliteFile(home.path() + "/Catalog.sqlite").value("PRAGMA integrity_check"), "ok")
                << c.name;
        }
        EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"Catalog.sqlite", "Catalog.sqlite-lock", "Catalog.sqlite-shm",
                               "Catalog.sqlite-wal"}))
            << c.name << ": the new catalog's scratch file stayed";
        expectRecordsAndFinds(*target, c.name);
    }
    EXPECT_EQ(summary(*catalog), restored) << "the backups' source is unchanged";
}

TEST_F(CatalogBackupTest, TheSafetyCopyLiesBesideAPreviewsFolderNamedWithATrailingSlash) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    Catalog target(Url::fromPath(home.path() + "/Catalog.sqlite"),
                   QUrl::fromLocalFile(home.path() + "/Previews/"));
    target.insert(photo("LOCAL", "mine.jpg", "mine"));
    target.rebuild(Url::fromPath(drive.path()));
    EXPECT_EQ(QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs).size(), 1);
    EXPECT_EQ(QDir(home.path() + "/Previews").entryList({"Before Rebuild *"}, QDir::Dirs), QStringList());
}

// A catalog made by an SQLite of another default page size keeps it through a rebuild: the online
// copy into a WAL database cannot change it.
TEST_F(CatalogBackupTest, ACatalogOfAnotherPageSizeIsRebuilt) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const QString path = home.path() + "/Catalog.sqlite";
    SqliteFile(path).exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL;");
    Catalog target(Url::fromPath(path));
    target.insert(photo("LOCAL", "mine.jpg", "mine"));
    target.rebuild(Url::fromPath(drive.path()));
    EXPECT_EQ(summary(target), summary(*catalog));
    EXPECT_EQ(SqliteFile(path).value("PRAGMA page_size"), "1024");
}

TEST_F(CatalogBackupTest, TheCatalogAnswersWhileARebuildCopiesRowsAndTheSwapGivesTheBackup) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);

    // The rebuild stops at its first report of rows copied until the search below is answered.
    std::binary_semaphore copying(0), searched(0);
    std::vector<std::pair<qint64, qint64>> told;
    auto rebuilt = std::async(std::launch::async, [&] {
        target->rebuild(Url::fromPath(drive.path()), [&](qint64 done, qint64 total) {
            told.emplace_back(done, total);
            if (told.size() > 1) return;
            copying.release();
            searched.acquire();
        });
    });
    copying.acquire();
    // Asked from a thread of its own, so that a queue held by the rebuild fails the test instead
    // of hanging it: the rebuild is let go on either way.
    CatalogQuery mine;
    mine.text = "mine";
    auto search = std::async(std::launch::async, [&] { return target->search(mine); });
    const bool answered = EventLoop::waitUntil(
        [&] { return search.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    searched.release();
    rebuilt.get();
    EXPECT_TRUE(answered) << "the search waited for the rebuild";
    EXPECT_EQ(search.get().size(), 1u) << "answered by the catalog as it was";

    EXPECT_EQ(summary(*target), summary(*catalog));
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front().first, 0);
    EXPECT_EQ(told.back(), std::make_pair(told.back().second, told.back().second));
    EXPECT_GE(told.back().second, 3) << "three assets, their companions, faces, drives and people";
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    const QStringList aside = QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    SqliteFile saved(home.path() + "/" + aside[0] + "/Brindlow Library Backup/Catalog.sqlite");
    EXPECT_EQ(saved.rows("SELECT rel_path FROM assets"), (std::vector<QStringList>{{"mine.jpg"}}));
}

TEST_F(CatalogBackupTest, ABackupWrittenWhileItIsReadIsRefused) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);
    const QStringList before = summary(*target);
    std::optional<QString> refusal;
    try {
        // Written again while its rows go over, as by an archive run backing up onto the same drive.
        target->rebuild(Url::fromPath(drive.path()), [&](qint64 done, qint64) {
            if (done != 0) return;
            QFile file(drive.path() + "/Brindlow Library Backup/Catalog.sqlite");
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                         QFileDevice::FileModificationTime));
        });
    } catch (const RecoveryError& error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal.value_or("restored"),
              "Couldn't validate catalog backup (the backup changed while it was read).");
    EXPECT_EQ(summary(*target), before);
    EXPECT_TRUE(QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs).isEmpty());
}

TEST_F(CatalogBackupTest, AnAssetRecordedDuringARebuildIsInTheSafetyCopy) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);
    // Recorded after the safety copy was read, when only the swap is left: the safety copy must
    // hold it, or the rebuild loses it.
    bool recorded = false;
    target->rebuild(Url::fromPath(drive.path()), [&](qint64 done, qint64 total) {
        if (done < total || std::exchange(recorded, true)) return;
        target->insert(photo("LOCAL", "late.jpg", "late"));
    });
    ASSERT_TRUE(recorded);
    EXPECT_EQ(summary(*target), summary(*catalog));
    const QStringList aside = QDir(home.path()).entryList({"Before Rebuild *"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    SqliteFile saved(home.path() + "/" + aside[0] + "/Brindlow Library Backup/Catalog.sqlite");
    EXPECT_EQ(saved.rows("SELECT rel_path FROM assets ORDER BY rel_path"),
              (std::vector<QStringList>{{"late.jpg"}, {"mine.jpg"}}));
}

TEST_F(CatalogBackupTest, TheRebuiltLibrarySearchesAsIfOpenedAfreshAndKeepsItsLogMode) {
    fillLibrary();
    for (int i = 0; i < 6; ++i) {
        auto dated = photo(i % 2 ? "V1" : "V2", QStringLiteral("2024/Beach/IMG_%1.JPG").arg(i),
                           QStringLiteral("h%1").arg(i % 3));
        dated.labels = {"beach"};
        if (i != 4) dated.captureDate = QDateTime::fromSecsSinceEpoch(1'700'000'000 + (i % 3) * 60, Qt::UTC);
        catalog->insert(dated);
    }
    TempFolder drive;
    catalog->writeBackup(Url::fromPath(drive.path()));

    CatalogQuery beach, singles, onV2;
    beach.text = "beach";
    singles.copies = CatalogQuery::Copies::single;
    onV2.volumeUUID = "V2";
    const auto sameAsFresh = [&](Catalog& rebuilt, const QString& path, const char* when) {
        Catalog fresh(Url::fromPath(path));
        for (const CatalogQuery* query : {&beach, &singles, &onV2})
            EXPECT_EQ(rebuilt.search(*query), fresh.search(*query)) << when;
    };
    // The file to itself, and held by another program's connection meanwhile.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "file shared" : "file to itself");
        TempFolder home;
        const QString path = home.path() + "/Catalog.sqlite";
        const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);
        std::optional<SqliteFile> other;
        if (shared) {
            other.emplace(path);
            ASSERT_EQ(other->value("SELECT COUNT(*) FROM assets"), "1");
        }
        target->search(beach); // its order of the old rows, which the rebuild replaces
        target->rebuild(Url::fromPath(drive.path()));
        sameAsFresh(*target, path, "after the rebuild");

        // The order goes on following the catalog's own writes: a newest picture, and a further
        // copy of one, which changes the copies of the rows sharing its hash.
        auto newest = photo("V3", "2025/IMG_9.JPG", "h1");
        newest.labels = {"beach"};
        newest.captureDate = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        target->insert(newest);
        sameAsFresh(*target, path, "after a write");
        EXPECT_EQ(target->search(beach).front().relPath, "2025/IMG_9.JPG");
        other.reset();
        EXPECT_EQ(SqliteFile(path).value("PRAGMA journal_mode"), "wal");
    }
}

namespace {

// A rebuild that would cut through a writer refuses and changes nothing: work of the same program
// under way, another connection that committed while the rebuild ran, one writing at the swap.
TEST_F(CatalogBackupTest, ARebuildRefusesWhileSomethingElseWritesTheLibrary) {
    fillLibrary();
    TempFolder drive;
    catalog->writeBackup(Url::fromPath(drive.path()));
    struct Case {
        const char* name;
        // Sets the situation up on the target and its file; the progress step runs when only the
        // swap is left; the end step undoes the situation after the rebuild.
        std::function<void(Catalog&, SqliteFile&)> before, atSwap, after;
        const char* refusal;
    };
    std::optional<Catalog::Work> work;
    const std::vector<Case> cases{
        {"an archive run of the same program",
         [&](Catalog& target, SqliteFile&) { work.emplace(target.beginWork()); },
         {},
         [&](Catalog&, SqliteFile&) { work.reset(); },
         "The library can't be rebuilt while an archive run or a library job is using it."},
        {"another program that recorded meanwhile",
         {},
         [](Catalog&, SqliteFile& other) {
             other.exec("INSERT INTO assets(volume_uuid, rel_path, file_name) VALUES('ELSE', 'theirs.jpg', "
                        "'theirs.jpg');");
         },
         {},
         "Another program wrote to the library during the rebuild, so nothing was replaced."},
        {"another program writing at the swap",
         {},
         [](Catalog&, SqliteFile& other) {
             other.exec("BEGIN IMMEDIATE; INSERT INTO assets(volume_uuid, rel_path, file_name) "
                        "VALUES('ELSE', 'theirs.jpg', 'theirs.jpg');");
         },
         [](Catalog&, SqliteFile& other) { other.exec("COMMIT;"); },
         "Another program wrote to the library during the rebuild, so nothing was replaced."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);
        SqliteFile other(home.path() + "/Catalog.sqlite");
        if (c.before) c.before(*target, other);
        QString refusal;
        const auto started = std::chrono::steady_clock::now();
        try {
            target->rebuild(Url::fromPath(drive.path()), [&](qint64 done, qint64 total) {
                if (done == total && c.atSwap) c.atSwap(*target, other);
            });
        } catch (const RecoveryError& error) {
            refusal = error.message();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4))
            << "the swap waited for the writer";
        if (c.after) c.after(*target, other);
        EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
        // The writer's rows and the catalog's own are all still there.
        const auto paths = other.rows("SELECT rel_path FROM assets ORDER BY rel_path");
        EXPECT_EQ(paths.front(), QStringList{"mine.jpg"});
        EXPECT_EQ(paths.size(), c.atSwap ? 2u : 1u);
        // Once the writer is done, the rebuild goes ahead.
        EXPECT_NO_THROW(target->rebuild(Url::fromPath(drive.path())));
        EXPECT_EQ(summary(*target), summary(*catalog));
    }
}

// Work begun while a rebuild runs waits for it, so that it records onto the rebuilt library.
TEST_F(CatalogBackupTest, WorkBegunDuringARebuildWaitsForItsEnd) {
    fillLibrary();
    TempFolder drive, home;
    catalog->writeBackup(Url::fromPath(drive.path()));
    const std::unique_ptr<Catalog> target = catalogWithOneAsset(home);
    std::future<void> waiting;
    bool refusedAtOnce = false;
    target->rebuild(Url::fromPath(drive.path()), [&](qint64 done, qint64 total) {
        if (done < total || waiting.valid()) return;
        refusedAtOnce = !target->tryBeginWork();
        waiting = std::async(std::launch::async, [&] { const Catalog::Work work = target->beginWork(); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "work began while the rebuild ran";
    });
    ASSERT_TRUE(waiting.valid());
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(refusedAtOnce);
    EXPECT_TRUE(target->tryBeginWork().has_value());
}

// One program per library: the lock beside the database, held for the catalog's life, keeps a
// second program off it, and goes with a holder that is killed.
TEST_F(CatalogTest, ALibraryIsOpenedByOneProgramAtATime) {
    const QString lock = databasePath() + "-lock";
    // Another process cannot take it while this one holds the library.
    QProcess probe;
    probe.start("flock", {"-n", "-E", "75", lock, "true"});
    ASSERT_TRUE(probe.waitForFinished(10'000));
    EXPECT_EQ(probe.exitCode(), 75);
    // A second catalog object of this same program shares it.
    EXPECT_NO_THROW(Catalog(Url::fromPath(databasePath())));

    // Another process holding it keeps this one off: nothing of the database is opened.
    catalog.reset();
    QProcess holder;
    holder.start("sh", {"-c", "exec 9>\"$0\"; flock -n 9 || exit 75; echo held; exec sleep 60", lock});
    ASSERT_TRUE(holder.waitForReadyRead(10'000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");
    try {
        Catalog second(Url::fromPath(databasePath()));
        ADD_FAILURE() << "opened beside another program";
    } catch (const BrindlowError& error) {
        EXPECT_EQ(error.domain(), "Brindlow.Catalog");
        EXPECT_EQ(error.code(), Catalog::heldElsewhere);
        EXPECT_EQ(error.message(),
                  "Another copy of Brindlow is using the library at " + databasePath() + ".");
    }
    EXPECT_EQ(Catalog::holdLibrary(Url::fromPath(databasePath())), nullptr);
    EXPECT_THROW(Catalog::openWithFallback(Url::fromPath(databasePath()),
                                           Url::fromPath(folder.path() + "/fallback.sqlite")),
                 BrindlowError);
    EXPECT_FALSE(QFile::exists(folder.path() + "/fallback.sqlite")) << "went on beside it";

    // Killed, it leaves its lock file and no lock.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10'000));
    EXPECT_NO_THROW(reopen());
}

} // namespace
