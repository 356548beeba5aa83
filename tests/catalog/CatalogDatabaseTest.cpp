// Opening, creating and migrating the catalog file, its full-text rows and the shared instance.
#include "CatalogFixture.h"

#include "core/Errors.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>

namespace {

// Exercises the catalog file on disk, from creation and migration to failed opens. Most checks
// read the database back as text through SqliteFile, so they test what was stored and not only
// what Catalog reports. The column lists are shared by the new-file, migration and out-of-space
// cases, which holds a migrated table to the same columns in the same order as a new one. Cases
// that start from an old layout write it, close that connection, and only then let a Catalog open
// the file.
const QStringList assetColumns = {
    "id",     "volume_uuid",  "rel_path",    "file_name", "folder", "kind",       "size",
    "sha256", "capture_date", "camera",      "width",     "height", "duration",   "labels",
    "faces",  "thumb",        "archived_at", "ocr",       "people", "stored_sha", "source_id"};
// The last three are missing from writeFirstSchema. SQLite appends added columns, so columns
// introduced by migration have to stand at the end of these lists.
const QStringList volumeColumns = {"uuid",       "name",         "last_seen",      "total_bytes",
                                   "free_bytes", "last_checked", "last_check_bad", "label"};
const QStringList companionColumns = {"asset_id", "rel_path", "sha256", "stored_sha", "src", "pending_sha"};
const QStringList offloadColumns = {"card_uuid", "rel_path", "dest_uuid",    "dest_files",
                                    "size",      "mtime",    "offloaded_at", "src_files"};

// The catalog's first layout: no migrated columns, and a full-text table without recognised text.
void writeFirstSchema(SqliteFile& db, bool withOldFullText) {
    // The two assets differ on purpose: the first has a folder, camera, labels and a companion,
    // while b.jpg has an empty folder and NULL camera and labels, which must come out as empty
    // text in the full-text table.
    db.exec(
        "CREATE TABLE volumes(uuid TEXT PRIMARY KEY, name TEXT, last_seen REAL, total_bytes INTEGER, "
        "free_bytes INTEGER);"
        "CREATE TABLE assets(id INTEGER PRIMARY KEY AUTOINCREMENT, volume_uuid TEXT NOT NULL, rel_path TEXT "
        "NOT NULL, file_name TEXT, folder TEXT, kind TEXT, size INTEGER, sha256 TEXT, capture_date REAL, "
        "camera TEXT, width INTEGER, height INTEGER, duration REAL, labels TEXT, faces INTEGER, thumb TEXT, "
        "archived_at REAL, UNIQUE(volume_uuid, rel_path));"
        "CREATE TABLE companions(asset_id INTEGER, rel_path TEXT, sha256 TEXT, stored_sha TEXT);"
        "CREATE TABLE card_offloads(card_uuid TEXT, rel_path TEXT, dest_uuid TEXT, dest_files TEXT, size "
        "INTEGER, mtime REAL, offloaded_at REAL, PRIMARY KEY(card_uuid, rel_path, dest_uuid));"
        "INSERT INTO volumes VALUES('V1','Archive A',1700000000,100,50);"
        "INSERT INTO assets(volume_uuid,rel_path,file_name,folder,kind,size,sha256,camera,labels) VALUES"
        "('V1','2023/Trip_01/IMG_0042.JPG','IMG_0042.JPG','2023/Trip_01','photo',10,'aa','Nikon','beach'),"
        "('V1','b.jpg','b.jpg','','photo',20,'bb',NULL,NULL);"
        "INSERT INTO companions VALUES(1,'2023/Trip_01/IMG_0042.NEF','cc',NULL);"
        "INSERT INTO card_offloads VALUES('CARD','DCIM/a.jpg','V1','12\ta.jpg',12,0,0);");
    // The old table holds a wrong row for asset 1 and none for asset 2, so a migration that merely
    // kept or extended it would be noticed.
    if (withOldFullText)
        db.exec("CREATE VIRTUAL TABLE assets_fts USING fts5(file_name, folder, camera, labels);"
                "INSERT INTO assets_fts(rowid,file_name,folder,camera,labels) VALUES(1,'stale','','','');");
}

// Includes each object's SQL, so a changed definition shows up as well as an added or dropped
// name. Sorting by name keeps two dumps comparable whatever order the objects were created in.
QString schemaDump(SqliteFile& db) {
    QStringList lines;
    for (const auto& row : db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
        lines.append(row.join('|'));
    return lines.join('\n');
}

} // namespace

TEST_F(CatalogTest, NewFileGetsTheWholeSchemaAndReopeningChangesNothing) {
    EXPECT_EQ(raw.columns("assets"), assetColumns);
    EXPECT_EQ(raw.columns("volumes"), volumeColumns);
    EXPECT_EQ(raw.columns("companions"), companionColumns);
    EXPECT_EQ(raw.columns("card_offloads"), offloadColumns);
    EXPECT_EQ(raw.columns("faces"), QStringList({"id", "asset_id", "cluster", "embedding", "thumb"}));
    EXPECT_EQ(raw.columns("people"), QStringList({"cluster", "name"}));
    EXPECT_EQ(raw.columns("offloads"),
              QStringList({"card_uuid", "rel_path", "size", "mtime", "offloaded_at"}));
    EXPECT_EQ(raw.columns("assets_fts"),
              QStringList({"file_name", "folder", "camera", "labels", "ocr", "people"}));
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets_fts"), "0");
    // The inner query sorts before group_concat joins the names. The name pattern leaves out the
    // indexes SQLite makes itself for UNIQUE and PRIMARY KEY, whose names begin with
    // sqlite_autoindex.
    EXPECT_EQ(
        raw.value("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type='index' "
                  "AND name LIKE 'idx_%' ORDER BY name)"),
        "idx_assets_date idx_assets_hash idx_assets_name idx_assets_sha idx_assets_size idx_companions_asset "
        "idx_faces_asset idx_faces_cluster");
    // Write-ahead logging is recorded in the database file, so a connection other than the one
    // that set it sees it too.
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(QFileInfo(folder.path() + "/Previews").isDir());

    // Opening runs the schema steps again on a complete file; equal dumps show that they neither
    // add nor rewrite anything there.
    const QString before = schemaDump(raw);
    reopen();
    EXPECT_EQ(schemaDump(raw), before);
}

TEST_F(CatalogTest, FirstSchemaMigratesWithRowsKeptAndFullTextRebuilt) {
    for (const bool withOldFullText : {true, false}) {
        SCOPED_TRACE(withOldFullText ? "old full-text table" : "no full-text table");
        // The catalog is closed before its files go. The -wal and -shm files must go too, since
        // SQLite could otherwise take a leftover log as belonging to the new database at the same
        // path.
        catalog.reset();
        QFile::remove(databasePath());
        QFile::remove(databasePath() + "-wal");
        QFile::remove(databasePath() + "-shm");
        {
            // The inner scope ends this connection before the catalog opens and migrates the file.
            SqliteFile old(databasePath());
            writeFirstSchema(old, withOldFullText);
        }
        reopen();
        SqliteFile db(databasePath());
        EXPECT_EQ(db.columns("assets"), assetColumns);
        EXPECT_EQ(db.columns("volumes"), volumeColumns);
        EXPECT_EQ(db.columns("companions"), companionColumns);
        EXPECT_EQ(db.columns("card_offloads"), offloadColumns);
        // SqliteFile gives SQL NULL as the text "NULL", which tells it apart from an empty string.
        // Old rows get no invented values in the added columns.
        EXPECT_EQ(db.rows("SELECT rel_path, ocr, people, stored_sha, source_id FROM assets ORDER BY id"),
                  (std::vector<QStringList>{{"2023/Trip_01/IMG_0042.JPG", "NULL", "NULL", "NULL", "NULL"},
                                            {"b.jpg", "NULL", "NULL", "NULL", "NULL"}}));
        EXPECT_EQ(db.rows("SELECT name, last_checked, last_check_bad, label FROM volumes"),
                  (std::vector<QStringList>{{"Archive A", "NULL", "NULL", "NULL"}}));
        EXPECT_EQ(db.value("SELECT src FROM companions"), "NULL");
        // Both rows are rebuilt from assets. IMG_0042.JPG is stored with its underscore as a space
        // and again as written, while the folder 2023/Trip_01 only has its slash replaced. NULL
        // camera and labels become empty text.
        EXPECT_EQ(db.rows("SELECT rowid, file_name, folder, camera, labels, ocr, people FROM assets_fts "
                          "ORDER BY rowid"),
                  (std::vector<QStringList>{
                      {"1", "IMG 0042.JPG IMG_0042.JPG", "2023 Trip_01", "Nikon", "beach", "", ""},
                      {"2", "b.jpg b.jpg", "", "", "", "", ""}}));
        // The stale row held no 0042, so a hit shows that the new text is indexed and not just
        // stored.
        EXPECT_EQ(db.value("SELECT rowid FROM assets_fts WHERE assets_fts MATCH '\"0042\"*'"), "1");
        // A record from before signatures were kept can never vouch for a card item.
        EXPECT_TRUE(catalog->cardOffloads("CARD", "V1").byPath.empty());
        // The companion points at asset 1 by number, so this also depends on asset ids surviving
        // the migration.
        EXPECT_EQ(catalog->companions(1).size(), 1u);
    }
}

// Fills a small drive until the migration cannot finish, checks that the file still has its old
// layout, then frees the space and opens it again. The second open must do the whole migration,
// which works only if the first left no half-done step behind.
TEST(CatalogOpen, AMigrationThatRunsOutOfSpaceIsUndoneAndDoneWholeNextTime) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Catalog Drive"), 16);
    const QString path = drive.path(QStringLiteral("Catalog.sqlite"));
    // An old catalog (with two assets of its own) whose full-text rows need far more room than the
    // drive will have left.
    constexpr int assets = 2000;
    {
        SqliteFile old(path);
        writeFirstSchema(old, true);
        // One transaction around the 2000 inserts avoids a separate commit for each.
        old.exec("BEGIN");
        for (int i = 0; i < assets; ++i) {
            QStringList labels;
            // Words such as tag7n42 occur once in the whole catalog, so the index cannot save room
            // by sharing them. At roughly 1 KB of labels per asset, the text alone comes to about
            // 2 MB, against the 1 MiB left free.
            for (int w = 0; w < 100; ++w)
                labels.append(QStringLiteral("tag%1n%2").arg(i).arg(w));
            old.exec(
                QStringLiteral("INSERT INTO assets(volume_uuid,rel_path,file_name,folder,kind,size,labels) "
                               "VALUES('V1','many/%1.jpg','%1.jpg','many','photo',1,'%2')")
                    .arg(i)
                    .arg(labels.join(' ')));
        }
        old.exec("COMMIT");
    }
    // Read before the drive is filled, through a temporary connection that is gone by the end of
    // the statement.
    const QStringList oldColumns = SqliteFile(path).columns("assets");
    struct statvfs space {};
    // f_bavail counts blocks of f_frsize bytes, so their product is the free space in bytes; the
    // filler takes that less 1,048,576.
    ASSERT_EQ(::statvfs(QFile::encodeName(drive.mountPoint()).constData(), &space), 0);
    const qint64 leftFree = 1 << 20;
    TempFolder filler(drive.mountPoint());
    filler.write("filler", patternBytes(qint64(space.f_bavail) * qint64(space.f_frsize) - leftFree));

    {
        const Catalog opened(Url::fromPath(path)); // opens, but cannot write the full-text rows
    }
    {
        SqliteFile db(path);
        EXPECT_EQ(db.columns("assets"), oldColumns) << "no column is added when the rest fails";
        // The full-text table must be the old one, without ocr and people, so its replacement was
        // undone along with the added columns.
        EXPECT_EQ(db.columns("assets_fts"), QStringList({"file_name", "folder", "camera", "labels"}));
    }

    QFile::remove(filler.path() + "/filler");
    Catalog catalog(Url::fromPath(path));
    SqliteFile db(path);
    EXPECT_EQ(db.columns("assets"), assetColumns);
    // The 2000 assets added here plus the two from writeFirstSchema make 2002.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM assets_fts"), QString::number(assets + 2));
    CatalogQuery last;
    // tag1999n99 is the last word of the last asset, so finding it shows that the rebuild reached
    // the end.
    last.text = QStringLiteral("tag%1n99").arg(assets - 1);
    ASSERT_EQ(catalog.search(last).size(), 1u);
}

TEST(CatalogOpen, AFileThatHoldsNoCatalogIsNotOpenedAsAnEmptyOne) {
    TempFolder folder;
    // 40 lines of 31 bytes make 1240 bytes, well past SQLite's 100-byte header. An empty file
    // would not do, because SQLite accepts one as a new database.
    const QByteArray notes = QByteArray("Shopping list, not a database.\n").repeated(40);
    const QString path = folder.write("Catalog.sqlite", notes);
    try {
        Catalog catalog(Url::fromPath(path));
        ADD_FAILURE() << "a file of text opened as a catalog";
    } catch (const BrindlowError& error) {
        EXPECT_EQ(error.domain(), "Brindlow.Catalog");
        EXPECT_EQ(error.code(), 1);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The refused file must keep its content byte for byte.
    EXPECT_EQ(file.readAll(), notes);
    const auto catalog =
        Catalog::openWithFallback(Url::fromPath(path), Url::fromPath(folder.path() + "/tmp/Fallback.sqlite"));
    EXPECT_TRUE(catalog->isFallback());
}

TEST_F(CatalogTest, FullTextRowsSplitNamesAndFoldersAndFoldAccents) {
    auto asset = photo("V1", "2026/05 May/a_b_c.jpg");
    asset.labels = {"Café", "beach"};
    asset.camera = "X100V";
    asset.ocr = "Hello";
    const qint64 first = catalog->insert(asset);
    const qint64 second = catalog->insert(photo("V1", "plain.jpg"));
    // Slashes in the folder become spaces and labels are joined with a comma and a space. The
    // people column is empty text, as no named face belongs to the asset.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT file_name, folder, camera, labels, ocr, people FROM assets_fts "
                                      "WHERE rowid=%1")
                           .arg(first)),
              (std::vector<QStringList>{
                  {"a b c.jpg a_b_c.jpg", "2026 05 May", "X100V", "Café, beach", "Hello", ""}}));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT file_name FROM assets_fts WHERE rowid=%1").arg(second)),
              "plain.jpg plain.jpg");
    // These cover accent folding (cafe finds Café), words that must both occur but may sit in
    // different columns, letter case, and the name typed with its underscores.
    for (const char* words : {"\"cafe\"*", "\"b\"* \"may\"*", "\"hello\"*", "\"a_b_c\"*"})
        EXPECT_EQ(
            raw.value(QStringLiteral("SELECT rowid FROM assets_fts WHERE assets_fts MATCH '%1'").arg(words)),
            QString::number(first))
            << words;
}

TEST(CatalogOpen, PreviewsFolderAndMissingFolders) {
    TempFolder folder;
    {
        // With the default previews folder, creating it creates the database's folder too.
        Catalog catalog(Url::fromPath(folder.path() + "/new/deeper/Catalog.sqlite"));
        EXPECT_EQ(Url::path(catalog.previewsDirectory()), folder.path() + "/new/deeper/Previews");
        EXPECT_TRUE(QFileInfo(folder.path() + "/new/deeper/Previews").isDir());
        EXPECT_TRUE(QFileInfo(folder.path() + "/new/deeper/Catalog.sqlite").isFile());
    }
    {
        // A previews folder given by the caller is used as it is, and no Previews folder appears
        // beside the database.
        Catalog catalog(Url::fromPath(folder.file("c/Catalog.sqlite")), Url::fromPath(folder.path() + "/P"));
        EXPECT_EQ(Url::path(catalog.previewsDirectory()), folder.path() + "/P");
        EXPECT_FALSE(QFileInfo::exists(folder.path() + "/c/Previews"));
    }
    try {
        // With the previews elsewhere, nothing creates the missing folder, and SQLite does not
        // create parent folders itself.
        Catalog catalog(Url::fromPath(folder.path() + "/missing/Catalog.sqlite"),
                        Url::fromPath(folder.path() + "/elsewhere"));
        FAIL() << "opened a database in a folder that does not exist";
    } catch (const BrindlowError& error) {
        EXPECT_EQ(error.domain(), "Brindlow.Catalog");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), "Could not open catalog");
    }
}

TEST(CatalogOpen, FallbackIsUsedWhenTheRealCatalogCannotOpenAndSaysSo) {
    TempFolder folder;
    // A regular file where a folder should be makes the real catalog unopenable, even for root.
    const QString blocker = folder.write("blocker", "not a folder");
    const QUrl unopenable = Url::fromPath(blocker + "/Catalog.sqlite");
    const QUrl good = Url::fromPath(folder.path() + "/real/Catalog.sqlite");
    const QUrl fallback = Url::fromPath(folder.path() + "/tmp/Brindlow-fallback.sqlite");

    const auto real = Catalog::openWithFallback(good, fallback);
    EXPECT_FALSE(real->isFallback());

    const auto temporary = Catalog::openWithFallback(unopenable, fallback);
    ASSERT_TRUE(temporary->isFallback());
    // The fallback keeps its previews beside its own file, apart from those of the real catalog.
    EXPECT_EQ(Url::path(temporary->previewsDirectory()), folder.path() + "/tmp/Previews");
    temporary->upsertVolume("V1", "Drive", 1, 1);
    EXPECT_EQ(temporary->volumes().size(), 1u) << "the fallback is a working catalog";

    // When the fallback fails as well there is nothing further to try, so the error reaches the
    // caller.
    EXPECT_THROW(Catalog::openWithFallback(unopenable, unopenable), BrindlowError);
}

TEST(CatalogShared, LivesInTheSupportFolder) {
    // XDG_DATA_HOME has to be set before this runs; unset, it reads as empty and the expected path
    // would start at the root.
    const QString support = qEnvironmentVariable("XDG_DATA_HOME") + "/Brindlow";
    EXPECT_EQ(Url::path(Catalog::supportDirectory()), support);
    EXPECT_TRUE(QFileInfo(support).isDir());
    Catalog& shared = Catalog::shared();
    EXPECT_EQ(&shared, &Catalog::shared());
    EXPECT_FALSE(shared.isFallback());
    EXPECT_EQ(Url::path(shared.previewsDirectory()), support + "/Previews");
    shared.upsertVolume("SHARED", "Shared", 1, 1);
    // Reading through a separate connection shows which file the shared instance writes to.
    EXPECT_EQ(SqliteFile(support + "/Catalog.sqlite").value("SELECT name FROM volumes WHERE uuid='SHARED'"),
              "Shared");
}

TEST(CatalogSharedDeathTest, EndsWithTheOpenErrorWhenNoCatalogCanOpen) {
    // The threadsafe style starts the test program afresh for the child. A plain fork would
    // inherit a shared catalog already opened in this process, and shared() would then return it
    // instead of failing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    const QString blocker = folder.write("blocker", "not a folder");
    const QString runtime = folder.path() + "/runtime";
    // A folder cannot be opened as a database.
    QDir().mkpath(runtime + "/Brindlow/Brindlow-fallback.sqlite");
    // The XDG rules want a runtime folder open to its owner alone; setting the mode explicitly
    // keeps the umask from deciding it.
    for (const QString& own : {runtime, runtime + "/Brindlow"})
        ::chmod(QFile::encodeName(own).constData(), 0700);
    // The environment changes happen in the child process, so later tests keep their own. Both the
    // real path, below a regular file, and the fallback, a folder, must fail to open.
    EXPECT_EXIT(
        {
            setenv("XDG_DATA_HOME", (blocker + "/data").toLocal8Bit().constData(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
            Catalog::shared();
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "cannot run without its catalog: Could not open catalog");
}

TEST_F(CatalogTest, AnswersCallsFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can append to its own list
    // without a lock. Only the catalog is shared between them.
    std::vector<std::vector<qint64>> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                ids[t].push_back(catalog->insert(photo("V1", QStringLiteral("t%1/%2.jpg").arg(t).arg(i))));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<qint64> distinct;
    for (const auto& list : ids)
        distinct.insert(list.begin(), list.end());
    // 8 threads times 25 inserts give 200; an id handed out twice would shrink the set.
    EXPECT_EQ(distinct.size(), 200u);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets_fts"), "200");
}
