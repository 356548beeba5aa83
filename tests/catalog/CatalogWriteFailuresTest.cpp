// Every catalog write that SQLite refuses says so and leaves the catalog exactly as it was, however
// many statements it takes.
#include "CatalogFixture.h"

#include "core/Errors.h"

#include <functional>

namespace {

// A small library on its own file: two drives, two assets (one with a companion and the named
// person "Ada"), an unnamed person and a card offload.
struct Library {
    Library() {
        catalog->upsertVolume("V1", "Archive A", 100, 50);
        catalog->labelDrive("V1", "Shelf");
        catalog->upsertVolume("V2", "Archive B", 100, 50);
        a = catalog->insert(CatalogTest::photo("V1", "trip/a.jpg", "aa"));
        catalog->addCompanion(a, "trip/a.xmp", "ax", std::nullopt, QStringLiteral("card"));
        b = catalog->insert(CatalogTest::photo("V2", "b.jpg", "bb"));
        catalog->addFace(a, {1, 0, 0}, QStringLiteral("Faces/a.jpg"));
        catalog->addFace(b, {0, 1, 0}, std::nullopt);
        catalog->namePerson(1, "Ada");
        catalog->recordOffload("CARD", "DCIM/a.jpg", "sig", 10, std::nullopt, "V1", {{"trip/a.jpg", 10}});
    }

    // Every row of every table, full-text rows included.
    QString contents() {
        QStringList lines;
        for (const char* table :
             {"volumes", "assets", "companions", "faces", "people", "card_offloads", "assets_fts"}) {
            lines.append(QString::fromLatin1(table));
            for (const QStringList& row :
                 raw.rows(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table)))
                lines.append(row.join('|'));
        }
        return lines.join('\n');
    }

    CatalogAsset asset(qint64 id) {
        for (const CatalogAsset& found : catalog->allAssets(CatalogQuery::Copies::any))
            if (found.id == id) return found;
        throw std::runtime_error("no asset");
    }

    TempFolder folder;
    QString path = folder.path() + QStringLiteral("/Catalog.sqlite");
    std::unique_ptr<Catalog> catalog = std::make_unique<Catalog>(Url::fromPath(path));
    SqliteFile raw{path};
    qint64 a = 0;
    qint64 b = 0;
};

// Makes SQLite refuse one kind of change to a table, as a constraint of another program would.
QString refuse(const char* change, const char* table) {
    return QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
        .arg(QLatin1String(change), QLatin1String(table));
}
const QString allowAgain = QStringLiteral("DROP TRIGGER refuse");
const QString hideFullText = QStringLiteral("ALTER TABLE assets_fts RENAME TO fts_away");
const QString restoreFullText = QStringLiteral("ALTER TABLE fts_away RENAME TO assets_fts");

// The operations that throw, as the others answer: true when written.
template <typename Error> bool succeeds(const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (const Error&) {
        return false;
    }
}

VolumeInfo third() {
    VolumeInfo volume;
    volume.uuid = "V3";
    volume.url = Url::fromPath("/media/Third");
    return volume;
}

} // namespace

TEST(CatalogWriteFailures, AFailedWriteSaysSoAndChangesNothing) {
    struct Case {
        const char* name;
        QString breakIt;
        QString repair;
        std::function<bool(Library&)> write;
    };
    const Case cases[] = {
        {"new drive", refuse("INSERT", "volumes"), allowAgain,
         [](Library& l) { return l.catalog->upsertVolume("V9", "New", 1, 1); }},
        {"known drive", refuse("UPDATE", "volumes"), allowAgain,
         [](Library& l) { return l.catalog->upsertVolume("V1", "Renamed", 1, 1); }},
        {"health check", refuse("UPDATE", "volumes"), allowAgain,
         [](Library& l) { return l.catalog->setChecked("V1", 2); }},
        {"drive label", refuse("UPDATE", "volumes"), allowAgain,
         [](Library& l) { return l.catalog->labelDrive("V1", "Drawer"); }},
        {"companion", refuse("INSERT", "companions"), allowAgain,
         [](Library& l) { return l.catalog->addCompanion(l.b, "b.xmp", "bx", std::nullopt, std::nullopt); }},
        {"card offload", refuse("INSERT", "card_offloads"), allowAgain,
         [](Library& l) {
             return l.catalog->recordOffload("CARD", "DCIM/a.jpg", "sig2", 10, std::nullopt, "V1",
                                             {{"trip/a2.jpg", 10}});
         }},
        // The drive's row goes last: its faces, companions, offloads and assets must come back.
        {"drive removal", refuse("DELETE", "volumes"), allowAgain,
         [](Library& l) { return l.catalog->removeVolume("V1"); }},
        {"face of a new person", refuse("INSERT", "faces"), allowAgain,
         [](Library& l) {
             return l.catalog->addFace(l.b, {0, 0, 1}, std::nullopt);
         }},
        // Joining "Ada" rewrites the asset's people text after the face's row is written.
        {"face of a named person", refuse("UPDATE", "assets"), allowAgain,
         [](Library& l) {
             return l.catalog->addFace(l.b, {1, 0.1f, 0}, std::nullopt);
         }},
        // The merge's last step fails after the faces have moved.
        {"merging two people", refuse("INSERT", "people"), allowAgain,
         [](Library& l) { return l.catalog->namePerson(2, "ada"); }},
        {"renaming a person", refuse("UPDATE", "assets"), allowAgain,
         [](Library& l) { return l.catalog->namePerson(1, "Bea"); }},
        {"removing a name", refuse("DELETE", "people"), allowAgain,
         [](Library& l) { return l.catalog->namePerson(1, " "); }},
        // Replacing a path: the old row, its companion and its face are gone when the full-text row
        // cannot be written.
        {"asset", hideFullText, restoreFullText,
         [](Library& l) {
             return succeeds<BrindlowError>(
                 [&] { l.catalog->insert(CatalogTest::photo("V1", "trip/a.jpg", "new")); });
         }},
        {"second copy", hideFullText, restoreFullText,
         [](Library& l) {
             const CatalogAsset source = l.asset(l.a);
             return succeeds<RecoveryError>([&] {
                 l.catalog->recordReplica(source, third(), Url::fromPath("/media/Third/trip"),
                                          {{"a.jpg", "aa", "aa"}, {"a.xmp", "ax", "ax"}});
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        const QString before = library.contents();
        library.raw.exec(c.breakIt);
        EXPECT_FALSE(c.write(library)) << "a refused write answered as done";
        library.raw.exec(c.repair);
        EXPECT_EQ(library.contents(), before);
        // The same write goes through once SQLite accepts it, so the case did try to change something.
        EXPECT_TRUE(c.write(library));
        EXPECT_NE(library.contents(), before);
    }
}
