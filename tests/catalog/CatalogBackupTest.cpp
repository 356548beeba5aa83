// The standalone backup on drives, and rebuilding a catalog from one, hostile ones included.
#include "CatalogFixture.h"

#include "core/Errors.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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
                           "UPDATE assets SET people='Anna' WHERE id=%1;")
                .arg(id));
        writePreview("p1.jpg", "preview one");
        writePreview("p2.jpg", "preview two");
        writePreview("Faces/f1.jpg", "face one");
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
    const auto tamper = [](const char* sql) {
        return [sql](const QString& backup) { SqliteFile(backup + "/Catalog.sqlite").exec(sql); };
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
        }
        EXPECT_EQ(summary(target), before) << c.name;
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
