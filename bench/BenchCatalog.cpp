/*
 * Builds the synthetic library that the benchmarks search, and caches it on disk. path() is the
 * way in: it returns an existing file at once, and otherwise lets Catalog create the database,
 * then has fill() open a separate connection and fillOpen() write the rows. fillOpen() works
 * picture by picture, drawing every property from one seeded generator, and then writes one asset
 * row, one full-text row and sometimes a companion row for each copy. Because the draws form a
 * single sequence, adding, removing or reordering one changes all the data after it. SQL and
 * insert errors end the process, and do so before the commit.
 */
#include "BenchCatalog.h"

#include "BenchSupport.h"
#include "catalog/Catalog.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Part of the cache folder's name in path(). Raise it whenever the generated rows change, or later
// runs keep using a catalog filled by the older rules.
constexpr int generatorVersion = 2;

// Folders are named after a place and an occasion; labels and people follow a long tail, as a real
// library's do: a few words are everywhere, most are rare.
const char* const places[] = {"Lisbon",   "Alps",       "Berlin",   "Paris",   "Rome",    "Norway",
                              "Garden",   "Lake house", "Harbour",  "Zoo",     "Beach",   "Vienna",
                              "Prague",   "Highlands",  "Cornwall", "Tuscany", "Iceland", "Kyoto",
                              "New York", "Barcelona",  "Grandma",  "School",  "Stadium", "Forest",
                              "Island",   "Desert",     "Coast",    "Village", "Market",  "Museum"};
// Drawn evenly, like the places: 30 places and 12 occasions give 360 different event names.
const char* const occasions[] = {"holiday", "weekend", "birthday", "wedding", "trip",  "visit",
                                 "party",   "walk",    "festival", "concert", "match", "dinner"};
// Drawn evenly and independently of the kind, so a video may carry the name of any camera here.
const char* const cameras[] = {"Canon EOS R5", "Canon EOS 5D Mark IV",
                               "NIKON D750",   "NIKON Z 6",
                               "ILCE-7M3",     "iPhone 13 Pro",
                               "iPhone 11",    "Pixel 7",
                               "SM-G991B",     "X-T4",
                               "GR III",       "DC-GH5",
                               "FC3170",       "HERO9 Black",
                               "E-M1MarkII"};
// The order carries meaning: longTail() favours the front of the list. "sky" has weight 1 and
// "beach", in twelfth place, 1/12, so moving a word changes how many rows a search for it finds.
const char* const labels[] = {
    "sky",        "people",     "outdoor",      "tree",     "indoor",  "water",     "building",
    "grass",      "portrait",   "food",         "sea",      "beach",   "car",       "child",
    "flower",     "mountain",   "road",         "dog",      "sunset",  "night",     "snow",
    "cloud",      "city",       "table",        "window",   "cat",     "boat",      "bird",
    "cake",       "bicycle",    "document",     "text",     "forest",  "bridge",    "church",
    "party",      "sport",      "ball",         "horse",    "baby",    "river",     "lake",
    "field",      "flowerbed",  "garden",       "street",   "shop",    "train",     "plane",
    "airport",    "station",    "museum",       "painting", "statue",  "castle",    "tower",
    "fountain",   "park",       "playground",   "pool",     "tent",    "campfire",  "guitar",
    "piano",      "drum",       "stage",        "crowd",    "wedding", "dress",     "suit",
    "glass",      "wine",       "coffee",       "pizza",    "bread",   "fruit",     "vegetable",
    "kitchen",    "bedroom",    "sofa",         "lamp",     "book",    "computer",  "phone",
    "screen",     "screenshot", "receipt-like", "menu",     "sign",    "map",       "fireworks",
    "candle",     "gift",       "balloon",      "costume",  "mask",    "hat",       "sunglasses",
    "umbrella",   "rain",       "fog",          "rainbow",  "moon",    "star",      "desert",
    "cliff",      "cave",       "waterfall",    "glacier",  "volcano", "island",    "harbour",
    "lighthouse", "pier",       "surfboard",    "kayak",    "ski",     "snowboard", "skate",
    "tennis",     "football",   "basketball",   "golf",     "fishing", "hiking",    "climbing"};
// Ordered by frequency too, since fillOpen() draws these through longTail(): "Anna" comes up twice
// as often as "Tom".
const char* const people[] = {"Anna",  "Tom",    "Lisa",   "Max",   "Sophie", "Ben",   "Mia",  "Paul",
                              "Emma",  "Leon",   "Hanna",  "Jonas", "Marie",  "Felix", "Lena", "David",
                              "Sarah", "Lukas",  "Julia",  "Noah",  "Clara",  "Elias", "Ida",  "Oskar",
                              "Greta", "Karl",   "Frieda", "Henry", "Ella",   "Jakob", "Nora", "Anton",
                              "Lotta", "Moritz", "Emil",   "Rosa"};
const char* const ocrWords[] = {"exit",   "menu",     "total",   "receipt",  "station",  "welcome",
                                "street", "open",     "sale",    "coffee",   "ticket",   "platform",
                                "museum", "hotel",    "parking", "gate",     "arrivals", "departures",
                                "closed", "entrance", "bakery",  "pharmacy", "taxi",     "bus"};

// One of `list`, the first ones far more often than the last (weights 1, 1/2, 1/3, ...).
template <typename T, size_t N> const char* longTail(std::mt19937& random, const T (&list)[N]) {
    // Built once for each element type and list length. Two lists of the same length would share
    // it, which works because the weights depend on N and not on the words.
    static std::discrete_distribution<size_t> pickOne = [] {
        std::vector<double> weights;
        for (size_t i = 0; i < N; ++i)
            weights.push_back(1.0 / double(i + 1));
        return std::discrete_distribution<size_t>(weights.begin(), weights.end());
    }();
    return list[pickOne(random)];
}

template <typename T, size_t N> const char* pick(std::mt19937& random, const T (&list)[N]) {
    // Both bounds are inclusive, hence N - 1.
    return list[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// For statements without parameters or results to read. A failure prints SQLite's message with the
// SQL and ends the process, so callers need no check.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", message ? message : "?", sql);
        std::exit(1);
    }
}

// Closes a connection of the bench's own. A close refused while a statement is still live would
// leave the connection open until the process ends, and with it the whole fill in the write-ahead
// log (close to a gigabyte at a million assets) beside the cached catalog.
void close(sqlite3* db) {
    if (sqlite3_close(db) == SQLITE_OK) return;
    std::fprintf(stderr, "could not close the bench's connection: %s\n", sqlite3_errmsg(db));
    std::exit(1);
}

// Owns one statement for the length of a scope. The destructor finalizes it, which has to happen
// before close(), because sqlite3_close refuses a connection that still has live statements.
struct Prepared {
    Prepared(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    ~Prepared() { sqlite3_finalize(statement); }
    void text(int i, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; the UTF-8 buffer is gone when this
        // method returns, well before run() steps the statement. The length is in bytes, not
        // characters.
        sqlite3_bind_text(statement, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void run() {
        // An insert yields no rows, so anything other than SQLITE_DONE is an error.
        if (sqlite3_step(statement) != SQLITE_DONE) {
            std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(statement)));
            std::exit(1);
        }
        // Resetting makes the statement ready for the next row but keeps its bound values. Callers
        // must therefore bind every parameter again for each row, nulls included.
        sqlite3_reset(statement);
    }
    sqlite3_stmt* statement = nullptr;
};

// Fills the catalog at `path` (already created by Catalog) with `count` asset rows: each picture
// is on one, two or three drives, a third of them with a companion that a later copy sometimes
// lacks. Written in one transaction on a connection of its own; the full-text row is the one the
// catalog writes for an asset.
void fillOpen(sqlite3* db, int count);

// Opens without the create flag: the file and its tables must already be there.
void fill(const QString& path, int count) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    fillOpen(db, count); // its statements are finalized when it returns, so the close can succeed
    close(db);
}

void fillOpen(sqlite3* db, int count) {
    exec(db, "BEGIN;");
    exec(db, "INSERT INTO volumes(uuid,name,last_seen,total_bytes,free_bytes) VALUES"
             "('A1','Archive A',0,4e12,1e12),('B2','Archive B',0,4e12,1e12),('C3','Offsite',0,8e12,5e12);");
    // Width and height are literals and take no parameter number, so numbering runs on from camera
    // (10) straight to duration (11) and ends with stored_sha (18). A change to the column list
    // shifts the bind calls below.
    Prepared asset(
        db, "INSERT INTO assets(id,volume_uuid,rel_path,file_name,folder,kind,size,sha256,capture_date,"
            "camera,width,height,duration,labels,faces,thumb,archived_at,ocr,people,stored_sha,source_id) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,4000,3000,?,?,?,?,?,?,?,?,NULL)");
    Prepared text(
        db, "INSERT INTO assets_fts(rowid,file_name,folder,camera,labels,ocr,people) VALUES(?,?,?,?,?,?,?)");
    Prepared companion(
        db, "INSERT INTO companions(asset_id,rel_path,sha256,stored_sha,src) VALUES(?,?,?,?,NULL)");
    // A fixed seed, so the same build fills a catalog of the same count with the same rows.
    std::mt19937 random(7);
    // These must match the volume ids inserted above. A picture has at most three copies, so
    // drives[c] stays in range, and each copy lands on a different drive.
    const char* drives[] = {"A1", "B2", "C3"};
    qint64 id = 0, item = 0;
    // `id` counts asset rows and `item` counts pictures. The inner loop checks `id` too, so the
    // fill stops at exactly `count` rows even if that cuts the last picture's copies short.
    while (id < count) {
        ++item;
        // The weights give index 0, 1 or 2, plus one. The mean is 0.6 × 1 + 0.3 × 2 + 0.1 × 3 =
        // 1.5 copies, so a million rows hold about 667,000 pictures.
        const int copies = std::discrete_distribution<int>({60, 30, 10})(random) + 1;
        const int year = std::uniform_int_distribution<int>(2005, 2024)(random);
        const int day = std::uniform_int_distribution<int>(0, 364)(random);
        const QString event = QStringLiteral("%1 %2").arg(pick(random, places), pick(random, occasions));
        // Starts at 10:00 and adds at most ten hours, so the time never passes 20:00 and the day
        // in the folder name stays the day of capture.
        const QDateTime captured = QDateTime(QDate(year, 1, 1).addDays(day), QTime(10, 0), Qt::UTC)
                                       .addSecs(std::uniform_int_distribution<int>(0, 36000)(random));
        // About one picture in fifty gets no capture date. Its folder and archive time still come
        // from `captured`.
        const bool dated = std::uniform_int_distribution<int>(0, 49)(random) != 0;
        // The first arg() fills both %1 places, giving for example "2023/2023-03-01 Lisbon
        // holiday".
        const QString folder = QStringLiteral("%1/%1-%2 %3").arg(year).arg(captured.toString("MM-dd"), event);
        const int kindRoll = std::uniform_int_distribution<int>(0, 99)(random);
        // Rolls 0 to 79 are photos, 80 to 91 raw files and 92 to 99 videos: 80, 12 and 8 per cent.
        const QString kind = kindRoll < 80 ? "photo" : kindRoll < 92 ? "raw" : "video";
        // The picture's number makes each name unique: item 42 becomes IMG_000042.JPG,
        // DSC000042.ARW or MVI_000042.MP4.
        const QString fileName = kind == "video" ? QStringLiteral("MVI_%1.MP4").arg(item, 6, 10, QChar('0'))
                                 : kind == "raw" ? QStringLiteral("DSC%1.ARW").arg(item, 6, 10, QChar('0'))
                                                 : QStringLiteral("IMG_%1.JPG").arg(item, 6, 10, QChar('0'));
        // Labels are drawn with replacement, so the same one can appear twice on a picture.
        QStringList itemLabels;
        for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n)
            itemLabels.append(longTail(random, labels));
        const QString ocr = std::uniform_int_distribution<int>(0, 9)(random) == 0
                                ? QStringLiteral("%1 %2").arg(pick(random, ocrWords), pick(random, ocrWords))
                                : QString();
        const QString names =
            std::uniform_int_distribution<int>(0, 4)(random) == 0
                ? QStringLiteral("%1, %2").arg(longTail(random, people), longTail(random, people))
                : QString();
        const QString camera = pick(random, cameras);
        // Not a real digest but the item number as 64 hex digits: item 255 ends in "ff" after 62
        // zeros. Copies of a picture share it, and different pictures never do.
        const QString sha = QStringLiteral("%1").arg(item, 64, 16, QChar('0'));
        // Decided once per picture, outside the copy loop, so that all its copies agree on whether
        // a companion belongs to them.
        const bool hasCompanion = std::uniform_int_distribution<int>(0, 2)(random) == 0;
        for (int c = 0; c < copies && id < count; ++c) {
            ++id;
            const QString relPath = folder + QLatin1Char('/') + fileName;
            sqlite3_bind_int64(asset.statement, 1, id);
            asset.text(2, drives[c]);
            asset.text(3, relPath);
            asset.text(4, fileName);
            asset.text(5, folder);
            asset.text(6, kind);
            sqlite3_bind_int64(asset.statement, 7, 2'000'000 + item % 30'000'000);
            asset.text(8, sha);
            // The null must be bound explicitly: otherwise an undated row would keep the date
            // bound for the row before it. The same goes for the duration below.
            if (dated)
                sqlite3_bind_double(asset.statement, 9, UnixTime::seconds(captured));
            else
                sqlite3_bind_null(asset.statement, 9);
            asset.text(10, camera);
            if (kind == "video")
                sqlite3_bind_double(asset.statement, 11, 12.5);
            else
                sqlite3_bind_null(asset.statement, 11);
            asset.text(12, itemLabels.join(", "));
            // Two names are always drawn together, so the face count is either 0 or 2.
            sqlite3_bind_int64(asset.statement, 13, names.isEmpty() ? 0 : 2);
            asset.text(14, QStringLiteral("%1.jpg").arg(sha.right(12)));
            // Copy c is archived c + 1 days after capture, so the copies of one picture have
            // distinct, rising archive times.
            sqlite3_bind_double(asset.statement, 15, UnixTime::seconds(captured) + 86400.0 * (c + 1));
            asset.text(16, ocr);
            asset.text(17, names);
            asset.text(18, sha);
            asset.run();
            // The index gets the name both ways, "IMG 000042.JPG IMG_000042.JPG", so the parts and
            // the whole can each be matched.
            QString spaced = fileName;
            spaced.replace('_', ' ');
            QString spacedFolder = folder;
            spacedFolder.replace('/', ' ');
            // The full-text row takes the asset's id as its rowid; that is what ties a search hit
            // to its asset.
            sqlite3_bind_int64(text.statement, 1, id);
            text.text(2, spaced + ' ' + fileName);
            text.text(3, spacedFolder);
            text.text(4, camera);
            text.text(5, itemLabels.join(", "));
            text.text(6, ocr);
            text.text(7, names);
            text.run();
            // Later copies lack the companion now and then: incomplete copies must not count.
            if (hasCompanion && (c == 0 || std::uniform_int_distribution<int>(0, 9)(random) != 0)) {
                sqlite3_bind_int64(companion.statement, 1, id);
                // Swaps the extension after the last dot, so IMG_000042.JPG gets IMG_000042.XMP in
                // the same folder.
                companion.text(2, folder + QLatin1Char('/') +
                                      fileName.left(fileName.lastIndexOf(QLatin1Char('.'))) + ".XMP");
                // Keeps the length at 64 digits. Items that differ only in their last four hex
                // digits get the same companion hash.
                companion.text(3, sha.left(60) + "beef");
                companion.text(4, sha.left(60) + "beef");
                companion.run();
            }
        }
    }
    exec(db, "COMMIT;");
}

} // namespace

namespace BenchCatalog {

Catalog::NewAsset beachPhoto(const QString& volumeUUID, const QString& relPath, qint64 size,
                             const QString& sha256, const QDateTime& captured) {
    // The values go in by position, so they must follow the field order of Catalog::NewAsset.
    return Catalog::NewAsset{volumeUUID,
                             relPath,
                             MediaKind::photo,
                             size,
                             sha256,
                             captured,
                             QStringLiteral("X-T4"),
                             4000,
                             3000,
                             std::nullopt,
                             {QStringLiteral("beach")},
                             0,
                             std::nullopt,
                             QString(),
                             std::nullopt,
                             std::nullopt};
}

QString path(int count) {
    // The count is in the folder name, so catalogs of different sizes are kept side by side.
    const QString path =
        Bench::scratchFolder() +
        QStringLiteral("/brindlow-bench-catalog-v%1-%2/Catalog.sqlite").arg(generatorVersion).arg(count);
    if (QFile::exists(path)) return path;
    std::printf("filling a catalog with %d assets (kept in %s for later runs)...\n", count, qPrintable(path));
    // Output to a pipe or file is held back in a buffer; flushing shows the notice before the long
    // fill instead of after it.
    std::fflush(stdout);
    // The inner braces destroy the Catalog before fill() opens its own connection. Both steps
    // count towards the time printed.
    const double took = Bench::seconds([&] {
        { Catalog create(QUrl::fromLocalFile(path)); }
        fill(path, count);
    });
    std::printf("filled in %.1f s\n", took);
    return path;
}

} // namespace BenchCatalog
