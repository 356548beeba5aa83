// Saved culls: keys, the round trip through both files, strict reading, hostile keys and the recent list.
#include "cull/SessionStore.h"
#include "cull/PrintsArchive.h"

#include "core/Url.h"
#include "support/PeakMemory.h"
#include "support/TempFiles.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// UTC keeps the expected dates the same whatever time zone the machine running the test is set to.
QDateTime at(qint64 unixSeconds) {
    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
}

// An analyzed photo of 1000 bytes with no capture date and a fixed modification date. Tests set
// further fields on the result, so one that is left alone shows how empty optional fields are
// stored.
MediaItem item(const QString& path, CullFlag flag = CullFlag::none) {
    MediaItem i(QUrl::fromLocalFile(path), {}, MediaKind::photo, 1000, 0, std::nullopt, at(1'700'000'000),
                QUrl::fromLocalFile(QStringLiteral("/shoot")));
    i.analyzed = true;
    i.flag = flag;
    return i;
}

// A full-length print of the current version. Value i is seed + i/7, so seed 0.5 gives 0.5,
// 0.642857, 0.785714 and so on. Most sevenths have no exact binary form, so a store that rounds
// its floats fails an exact comparison, and different seeds give prints that can be told apart.
FeaturePrint print(float seed) {
    FeaturePrint p;
    p.version = FeaturePrint::currentVersion;
    for (size_t i = 0; i < FeaturePrint::length(); ++i)
        p.values.push_back(seed + static_cast<float>(i) / 7.0f);
    return p;
}

// A saved cull with one root and no Photos scope. The extra 250 ms in savedAt make a format that
// keeps whole seconds fail the equality checks.
SessionStore::Saved record(const QString& key, std::vector<MediaItem> items, const QString& title = "Shoot") {
    SessionStore::Saved saved;
    saved.key = key;
    saved.title = title;
    saved.roots = {QUrl::fromLocalFile(QStringLiteral("/shoot"))};
    saved.items = std::move(items);
    saved.savedAt = at(1'750'000'000).addMSecs(250);
    return saved;
}

QString dataHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// ASSERT_* leaves this helper but not the test that called it: a failed write is reported and the
// caller carries on. That is also why the helper has to return void.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so comparing the result with known text also fails
// when the file is gone.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt sets file times through an open file, and ReadWrite opens it without cutting the contents.
// Call this after the last write to the file, because a later write would move the time again.
void setModified(const QString& path, qint64 unixSeconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(at(unixSeconds), QFileDevice::FileModificationTime));
}

QStringList keysOf(const std::vector<SessionStore::Summary>& summaries) {
    QStringList keys;
    for (const auto& s : summaries)
        keys << s.key;
    return keys;
}

// Gives each test an empty Sessions folder. It is cleared before as well as after, since a run
// that was aborted never reaches TearDown and its files would show up in the recent list.
class SavedCulls : public ::testing::Test {
protected:
    void SetUp() override { QDir(SessionStore::directory()).removeRecursively(); }
    void TearDown() override { QDir(SessionStore::directory()).removeRecursively(); }
    static QString file(const QString& name) { return SessionStore::directory() + QLatin1Char('/') + name; }
};

} // namespace

// A folder key is 24 lower-case hex digits, the first 12 bytes of a SHA-256 digest. Cleaning the
// paths and putting them in a fixed order makes the same folders find the same saved cull however
// they were picked.
TEST(SessionKeys, FolderKeysFollowTheSetOfStandardisedPaths) {
    const auto key = [](std::initializer_list<const char*> paths) {
        std::vector<QUrl> roots;
        for (const char* p : paths)
            roots.push_back(QUrl::fromLocalFile(QString::fromUtf8(p)));
        return SessionStore::key(roots);
    };
    const QString ab = key({"/a", "/b"});
    EXPECT_EQ(ab.size(), 24);
    EXPECT_EQ(ab, ab.toLower());
    EXPECT_EQ(key({"/b", "/a"}), ab);
    // "/b/./" cleans to "/b" and "/x/../a" to "/a", so this is the first pair again, in reverse
    // order.
    EXPECT_EQ(key({"/b/./", "/x/../a"}), ab);
    EXPECT_NE(key({"/a", "/c"}), ab);
    // A repeated folder counts: the paths are ordered but duplicates are not merged.
    EXPECT_NE(key({"/a", "/a"}), key({"/a"}));
    // SHA-256 of the empty text.
    EXPECT_EQ(SessionStore::key(std::vector<QUrl>{}), QStringLiteral("e3b0c44298fc1c149afbf4c8"));
    // Unicode scalar order: U+1F600 (a surrogate pair in UTF-16) sorts after U+FF01.
    EXPECT_EQ(key({"/\xF0\x9F\x98\x80", "/\xEF\xBC\x81"}), key({"/\xEF\xBC\x81", "/\xF0\x9F\x98\x80"}));
}

// The key comes from the path text, so one folder reached through a link and directly has two
// keys, and two separate saved culls.
TEST(SessionKeys, SymbolicLinksAreNotResolved) {
    TempFolder temp;
    QDir(temp.path()).mkpath(QStringLiteral("real"));
    ASSERT_TRUE(QFile::link(temp.path() + QStringLiteral("/real"), temp.path() + QStringLiteral("/link")));
    EXPECT_NE(SessionStore::key({Url::fromPath(temp.path() + QStringLiteral("/link"))}),
              SessionStore::key({Url::fromPath(temp.path() + QStringLiteral("/real"))}));
}

// Each scope after the first changes one field of the base. The set holds as many keys as there
// are scopes only if no two of them collide, which proves that each of these fields enters the
// key.
TEST(SessionKeys, ScopeKeysDifferInEveryPart) {
    PhotosSource::Scope base;
    std::vector<PhotosSource::Scope> scopes{base};
    // The comma operator runs left to right, so back() is the copy just pushed and the base stays
    // unchanged for the next line.
    scopes.push_back(base), scopes.back().albumID = QStringLiteral("album-1");
    scopes.push_back(base), scopes.back().olderThanMonths = 6;
    scopes.push_back(base), scopes.back().includePhotos = false;
    scopes.push_back(base), scopes.back().includeVideos = false;
    QSet<QString> keys;
    for (const auto& scope : scopes)
        keys.insert(SessionStore::key(scope));
    EXPECT_EQ(keys.size(), qsizetype(scopes.size()));
    PhotosSource::Scope renamed = base;
    // The album's display name stays out of the key, so renaming an album does not lose its saved
    // cull.
    renamed.albumName = QStringLiteral("only the display name");
    EXPECT_EQ(SessionStore::key(renamed), SessionStore::key(base));
}

TEST_F(SavedCulls, RoundTripKeepsEveryFieldAndPrint) {
    // The "#" and "%20" are literal characters of the file name. Stored without escaping, "#"
    // would start a URL fragment and "%20" would read back as a space, giving another path.
    MediaItem full = item(QStringLiteral("/shoot/Ünïcode dir/a b&c#d%20e 100%.jpg"), CullFlag::pick);
    full.companions = {QUrl::fromLocalFile(QStringLiteral("/shoot/Ünïcode dir/a b&c#d%20e 100%.xmp"))};
    // With all 64 bits set, the hash fits neither a signed 64-bit integer nor, exactly, a double,
    // so it has to be written and read as unsigned.
    full.dHash = 0xFFFFFFFFFFFFFFFFull;
    full.captureDate = at(1'600'000'000).addMSecs(125);
    // Five seconds before the epoch: negative times must survive too.
    full.fileModDate = at(-5);
    full.sharpness = 81.25;
    full.faceQuality = 0.5f;
    full.labels = {QStringLiteral("beach"), QStringLiteral("Käse")};
    full.groupID = QUuid::createUuid();
    full.score = 0.75;
    full.rating = 4;
    full.issues = MediaIssues::of({MediaIssues::blurry, MediaIssues::cloudOnly});
    full.archivedOn = {QStringLiteral("Drive A")};
    // The file path is a placeholder. The next lines turn this into a library item, whose URL is
    // built from its Photos identifier.
    MediaItem library = item(QStringLiteral("/unused"));
    library.url = PhotosSource::url(QStringLiteral("ABC/L0/001"));
    library.photosID = QStringLiteral("ABC/L0/001");
    SessionStore::Saved saved = record(QStringLiteral("0123456789abcdef01234567"), {full, library});
    saved.photosScope =
        PhotosSource::Scope{QStringLiteral("album-1"), QStringLiteral("Trip"), 3, true, false};
    // Prints are stored apart from the record and joined to it by item id. The two seeds differ,
    // so prints handed to the wrong item would be noticed.
    const FeaturePrintMap prints{{full.id, print(0.5f)}, {library.id, print(-1.0f)}};

    SessionStore::save(saved, prints);
    const auto loaded = SessionStore::load(saved.key);
    ASSERT_TRUE(loaded);
    // Compares the whole record at once. A field added to Saved or MediaItem is covered here only
    // if it takes part in operator== and is given a non-default value above.
    EXPECT_EQ(loaded->saved, saved);
    EXPECT_EQ(loaded->saved.items[0].dHash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(loaded->prints.size(), 2);
    EXPECT_EQ(loaded->prints.value(full.id).values, prints.value(full.id).values);
    EXPECT_EQ(loaded->prints.value(library.id).values, prints.value(library.id).values);
}

// JSON has no NaN or infinity. One bad measurement must cost only that value, not the save: the
// item's flag, its print and the other item all have to come back.
TEST_F(SavedCulls, NonFiniteNumbersDoNotStopTheSave) {
    MediaItem odd = item(QStringLiteral("/shoot/odd.jpg"), CullFlag::reject);
    odd.sharpness = std::nan("");
    odd.meanLuma = std::numeric_limits<double>::infinity();
    odd.faceQuality = std::numeric_limits<float>::quiet_NaN();
    odd.score = std::nan("");
    const auto saved = record(QStringLiteral("nonfinite"), {odd, item(QStringLiteral("/shoot/fine.jpg"))});
    SessionStore::save(saved, {{odd.id, print(1)}});

    const auto loaded = SessionStore::load(saved.key);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->saved.items.size(), 2u);
    const MediaItem& back = loaded->saved.items[0];
    // Optional measurements come back unset, while score, which always holds a value, comes back
    // as 0.
    EXPECT_FALSE(back.sharpness);
    EXPECT_FALSE(back.meanLuma);
    EXPECT_FALSE(back.faceQuality);
    EXPECT_EQ(back.score, 0.0);
    EXPECT_EQ(back.flag, CullFlag::reject);
    EXPECT_EQ(loaded->prints.size(), 1);
    // The record's own form stays strict for callers that want to know.
    EXPECT_THROW(saved.toJson(), EncodingError);
}

// Each case changes a fresh copy of a good record and writes it as a file. Missing required fields
// and wrong types reject the whole record; unknown keys and an absent scope do not.
TEST_F(SavedCulls, DecodingIsStrictButScopeIsOptional) {
    const Json good = record(QStringLiteral("strict"), {item(QStringLiteral("/shoot/a.jpg"))}).toJson();
    const struct {
        const char* what;
        std::function<void(Json&)> change;
        bool loads;
    } cases[] = {
        {"as saved", [](Json&) {}, true},
        {"unknown key", [](Json& j) { j["extra"] = 1; }, true},
        {"no scope", [](Json& j) { j.erase("photosScope"); }, true},
        {"no version", [](Json& j) { j.erase("version"); }, false},
        {"no savedAt", [](Json& j) { j.erase("savedAt"); }, false},
        {"title a number", [](Json& j) { j["title"] = 3; }, false},
        {"item without a flag", [](Json& j) { j["items"][0].erase("flag"); }, false},
        {"item with a bad kind", [](Json& j) { j["items"][0]["kind"] = "slide"; }, false},
        {"scope without includeVideos",
         [](Json& j) {
             // A braced list of name and value pairs becomes a JSON object, here a scope with one
             // of its fields. A scope may be absent, but one that is present must be complete.
             j["photosScope"] = {{"includePhotos", true}};
         },
         false},
        {"root not a URL", [](Json& j) { j["roots"] = {"not a url"}; }, false},
    };
    for (const auto& c : cases) {
        Json json = good;
        c.change(json);
        writeFile(file(QStringLiteral("strict.json")), QByteArray::fromStdString(json.dump()));
        const auto loaded = SessionStore::load(QStringLiteral("strict"));
        EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
        if (loaded) {
            // No case that loads sets a scope, so it has to read back as unset rather than as a
            // default scope.
            EXPECT_FALSE(loaded->saved.photosScope) << c.what;
            EXPECT_TRUE(loaded->prints.isEmpty()) << c.what; // no prints file at all
        }
    }
    // Text that ends in the middle of a value gives an empty result and must not throw out of
    // load.
    writeFile(file(QStringLiteral("strict.json")), "{\"version\": 2, \"key\": ");
    EXPECT_FALSE(SessionStore::load(QStringLiteral("strict")));
}

// Starts from a valid archive and adds entries by hand, one of them usable and the others broken
// in different ways. A broken entry is skipped by itself, without losing its neighbours.
TEST_F(SavedCulls, PrintsAreReadEntryByEntry) {
    const QUuid kept = QUuid::createUuid();
    const QUuid lowerCase = QUuid::createUuid();
    QByteArray bytes = PrintsArchive::encode({{kept, print(2)}});
    QCborMap root = QCborValue::fromCbor(bytes).toMap();
    QCborMap entries = root.value(QStringLiteral("prints")).toMap();
    // Entries are written under the upper-case UUID without braces, so the lookup has to spell it
    // the same way. The next line checks that reading also takes lower case.
    const QCborValue good = entries.value(kept.toString(QUuid::WithoutBraces).toUpper());
    entries.insert(lowerCase.toString(QUuid::WithoutBraces).toLower(), good);
    entries.insert(QStringLiteral("not-a-uuid"), good);
    entries.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                   QStringLiteral("not a print"));
    QCborMap ragged = good.toMap();
    // Three bytes are not a whole number of four-byte floats, so this entry cannot be turned into
    // values.
    ragged.insert(QStringLiteral("values"), QByteArray("abc"));
    entries.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), ragged);
    entries.insert(7, good);
    // The CBOR maps are values, so the edited copy must be put back into the root before encoding.
    root.insert(QStringLiteral("prints"), entries);

    const FeaturePrintMap decoded = PrintsArchive::decode(QCborValue(root).toCbor());
    EXPECT_EQ(QSet<QUuid>(decoded.keyBegin(), decoded.keyEnd()), (QSet<QUuid>{kept, lowerCase}));
    EXPECT_EQ(decoded.value(kept).values, print(2).values);

    // Files that are no usable archive as a whole: empty, JSON text, a valid archive cut in half,
    // and a version the reader does not know. Each decodes to an empty map instead of failing.
    const QByteArray otherFiles[] = {"", "{\"prints\": {}}", bytes.left(bytes.size() / 2),
                                     QCborValue(QCborMap{{QStringLiteral("version"), 99}}).toCbor()};
    for (const QByteArray& other : otherFiles)
        EXPECT_TRUE(PrintsArchive::decode(other).isEmpty()) << other.left(20).toHex().constData();

    // A prints file in another encoding still loads the record.
    const auto saved = record(QStringLiteral("foreign"), {item(QStringLiteral("/shoot/a.jpg"))});
    SessionStore::save(saved, {{saved.items[0].id, print(1)}});
    // Written after the save so that it replaces the good prints file. Losing the prints must not
    // lose the flags and ratings kept in the record.
    writeFile(file(QStringLiteral("foreign.prints")), "bplist00 something else");
    const auto loaded = SessionStore::load(saved.key);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->prints.isEmpty());
}

// A key becomes part of a file name, so save, load and remove must each refuse one that could lead
// elsewhere. The two victim files sit where "../../victim" would land and show whether anything
// was written or deleted there.
TEST_F(SavedCulls, KeysThatCannotNameAFileTouchNothing) {
    // Sessions is <data>/Brindlow/Sessions, so "../../victim" would be <data>/victim.
    const QString victim = dataHome() + QStringLiteral("/victim");
    writeFile(victim + QStringLiteral(".json"), "keep me");
    writeFile(victim + QStringLiteral(".prints"), "keep me too");
    // Path steps, an empty key, a slash, a dot, a non-ASCII letter, a leading space, and 65
    // characters. The 64-character key accepted further down pins the length limit from the other
    // side.
    const QString hostile[] = {QStringLiteral("../../victim"), QStringLiteral(""),   QStringLiteral("a/b"),
                               QStringLiteral("a.b"),          QStringLiteral("ké"), QStringLiteral(" a"),
                               QString(65, QLatin1Char('a'))};
    for (const QString& key : hostile) {
        EXPECT_FALSE(SessionStore::isFileKey(key)) << qPrintable(key);
        SessionStore::save(record(key, {item(QStringLiteral("/shoot/a.jpg"))}), {});
        EXPECT_FALSE(SessionStore::load(key)) << qPrintable(key);
        SessionStore::remove(key);
    }
    EXPECT_EQ(readFile(victim + QStringLiteral(".json")), "keep me");
    EXPECT_EQ(readFile(victim + QStringLiteral(".prints")), "keep me too");
    // Hidden entries are included so that a leftover dot file would count as well.
    EXPECT_TRUE(
        QDir(SessionStore::directory()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFile::exists(dataHome() + QStringLiteral("/Brindlow/Sessions/a/b.json")));

    // A crafted record inside Sessions is neither listed nor able to steer a removal outside it.
    const QString valid[] = {QString(64, QLatin1Char('f')), QStringLiteral("selftest-Resume-1")};
    for (const QString& key : valid)
        EXPECT_TRUE(SessionStore::isFileKey(key)) << qPrintable(key);
    // The file name is acceptable but the key inside it is not. The listing reports the key from
    // the record, so it has to check that one too before a caller can pass it to remove.
    writeFile(file(QStringLiteral("crafted.json")),
              QByteArray::fromStdString(record(QStringLiteral("../../victim"), {}).toJson().dump()));
    EXPECT_TRUE(SessionStore::recent(8).empty());
    SessionStore::remove(QStringLiteral("../../victim"));
    EXPECT_TRUE(QFile::exists(victim + QStringLiteral(".json")));
    // These lie outside the Sessions folder, so TearDown does not delete them.
    QFile::remove(victim + QStringLiteral(".json"));
    QFile::remove(victim + QStringLiteral(".prints"));
}

// The steps build on one another: each leaves files behind that the following lists count on, so
// their order and the cleanup between them matter.
TEST_F(SavedCulls, RecentListsTheNewestJsonFilesByModificationTime) {
    // Sets the modification time after saving, so the expected order comes from these numbers and
    // not from how quickly the saves ran.
    const auto save = [&](const QString& key, qint64 mtime, std::vector<MediaItem> items = {}) {
        SessionStore::save(record(key, std::move(items), QStringLiteral("Title ") + key), {});
        setModified(file(key + QStringLiteral(".json")), mtime);
    };
    save(QStringLiteral("old"), 1000,
         {item(QStringLiteral("/a"), CullFlag::pick), item(QStringLiteral("/b"), CullFlag::reject),
          item(QStringLiteral("/c"))});
    save(QStringLiteral("middle"), 2000);
    save(QStringLiteral("newest"), 3000);
    // Both files get time 9000, which would put them first if they counted. The suffix match is
    // case-sensitive, and a prints file without its record is no cull.
    writeFile(file(QStringLiteral("upper.JSON")),
              QByteArray::fromStdString(record(QStringLiteral("upper"), {}).toJson().dump()));
    setModified(file(QStringLiteral("upper.JSON")), 9000);
    writeFile(file(QStringLiteral("orphan.prints")), PrintsArchive::encode({}));
    setModified(file(QStringLiteral("orphan.prints")), 9000);

    auto all = SessionStore::recent(8);
    ASSERT_EQ(keysOf(all), (QStringList{"newest", "middle", "old"}));
    EXPECT_EQ(all[2].title, QStringLiteral("Title old"));
    EXPECT_EQ(all[2].count, 3);
    // One pick and one reject out of three items: an unflagged item counts in the total but not as
    // reviewed.
    EXPECT_EQ(all[2].reviewed, 2);
    // The date shown is the one stored in the record, although the order follows the file's
    // modification time of 1000.
    EXPECT_EQ(all[2].savedAt, at(1'750'000'000).addMSecs(250));
    EXPECT_EQ(keysOf(SessionStore::recent(2)), (QStringList{"newest", "middle"}));

    // A corrupt newest file takes its slot: nothing older moves up.
    writeFile(file(QStringLiteral("corrupt.json")), "{ not json");
    setModified(file(QStringLiteral("corrupt.json")), 4000);
    // The limit is applied before the files are read. With a limit of 1 the corrupt file uses the
    // only slot; with 2 it uses the first and "newest" the second.
    EXPECT_TRUE(SessionStore::recent(1).empty());
    EXPECT_EQ(keysOf(SessionStore::recent(2)), (QStringList{"newest"}));
    QFile::remove(file(QStringLiteral("corrupt.json")));

    // Hidden entries count.
    writeFile(file(QStringLiteral(".hidden.json")),
              QByteArray::fromStdString(record(QStringLiteral("hidden"), {}).toJson().dump()));
    // Time 500 puts it after "old" at 1000. It is listed as "hidden", the key in the record, not
    // by its file name.
    setModified(file(QStringLiteral(".hidden.json")), 500);
    EXPECT_EQ(keysOf(SessionStore::recent(8)), (QStringList{"newest", "middle", "old", "hidden"}));

    // Saving again replaces the entry with the new counts, even when the new file has the size and
    // modification time of the one listed before.
    SessionStore::save(
        record(QStringLiteral("old"),
               {item(QStringLiteral("/a"), CullFlag::pick), item(QStringLiteral("/b"), CullFlag::reject),
                item(QStringLiteral("/c"), CullFlag::pick)},
               QStringLiteral("Title old")),
        {});
    // Puts back the time of the earlier version, so a summary remembered by file time would still
    // report 2 reviewed instead of 3.
    setModified(file(QStringLiteral("old.json")), 1000);
    all = SessionStore::recent(8);
    ASSERT_EQ(keysOf(all), (QStringList{"newest", "middle", "old", "hidden"}));
    EXPECT_EQ(all[2].reviewed, 3);

    // A record that is written but cannot be read back (an item without a URL) is not listed.
    MediaItem noUrl = item(QStringLiteral("/x"));
    noUrl.url = QUrl();
    SessionStore::save(record(QStringLiteral("unreadable"), {noUrl}), {});
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("unreadable.json"))));
    EXPECT_FALSE(SessionStore::load(QStringLiteral("unreadable")));
    // The file was just written, so it is newer than the others and takes the single slot, which
    // then stays empty.
    EXPECT_EQ(keysOf(SessionStore::recent(1)), QStringList());
    QFile::remove(file(QStringLiteral("unreadable.json")));

    // Forgetting: a key never saved changes nothing; a saved one leaves the list with both files.
    SessionStore::remove(QStringLiteral("never"));
    SessionStore::remove(QStringLiteral("middle"));
    EXPECT_EQ(keysOf(SessionStore::recent(8)), (QStringList{"newest", "old", "hidden"}));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("middle.json"))));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("middle.prints"))));
}

// A large record is parsed in runs of items cut at the commas between them; whatever the text, what
// loads is what decoding the whole text gives.
TEST_F(SavedCulls, RecordsReadInRunsDecodeAsTheWholeText) {
    std::vector<MediaItem> items;
    // Names holding quotes, brackets, commas and backslashes. Code looking for the commas between
    // items must follow strings and their escapes, or it would cut inside one of these names.
    const QString tricky[] = {QStringLiteral("a\"items\":[1,2],b.jpg"), QStringLiteral("c\\\\]}{,.jpg"),
                              QStringLiteral("plain.jpg")};
    for (int i = 0; i < 700; ++i) {
        MediaItem made =
            item(QStringLiteral("/shoot/%1.jpg").arg(i), i % 3 ? CullFlag::pick : CullFlag::none);
        made.name = tricky[i % 3];
        items.push_back(made);
    }
    // The title is "items" as well, so the word also appears as a value and not just as the key.
    const Json json = record(QStringLiteral("runs"), items, QStringLiteral("items")).toJson();
    const std::string compact = json.dump();
    // Replaces the last occurrence of `from`, or returns the text unchanged when there is none.
    const auto cut = [&](const std::string& text, const std::string& from, const std::string& to) {
        std::string changed = text;
        const size_t at = changed.rfind(from);
        return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
    };
    Json badItem = json;
    badItem["items"][600].erase("flag");
    Json twice = json;
    // With the items gone the opening brace is the last "{" in the text, so the cut in "items
    // twice" inserts right at the start. The result holds the full list and then an empty one; the
    // later one wins, leaving no items.
    twice.erase("items");
    const std::string second = "\"items\":" + json["items"].dump();
    // The same key spelled with an escape: the parser reads both as "items" and keeps the later.
    const std::string spelled =
        "\"it\\u0065ms\":" +
        Json(std::vector<Json>(json["items"].begin(), json["items"].begin() + 300)).dump();
    // The escaped list holds the first 300 items. Placed after the plain list it wins and 300
    // items load; placed before, the plain list wins and all 700 do.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"as saved", compact},
        {"indented", json.dump(2)},
        {"a bad item in a later run", badItem.dump()},
        {"a comma after the last item", cut(compact, "}]", "},]")},
        {"no items", cut(compact, json["items"].dump(), "[]")},
        {"items twice", cut(twice.dump(), "{", "{" + second + ",\"items\":[],")},
        {"items spelled with an escape after it",
         compact.substr(0, compact.size() - 1) + "," + spelled + "}"},
        {"items spelled with an escape before it", "{" + spelled + "," + compact.substr(1)},
        {"cut short", compact.substr(0, compact.size() / 2)},
    };
    // The expected result is worked out by decoding the whole text, not written down by hand. If
    // that throws, `whole` stays empty and load must fail as well.
    for (const auto& c : cases) {
        std::optional<SessionStore::Saved> whole;
        try {
            whole = SessionStore::Saved::fromJson(Json::parse(c.text));
        } catch (const std::exception&) {
        }
        writeFile(file(QStringLiteral("runs.json")), QByteArray::fromStdString(c.text));
        const auto loaded = SessionStore::load(QStringLiteral("runs"));
        // Fatal on a mismatch, because the comparison below reads both values.
        ASSERT_EQ(loaded.has_value(), whole.has_value()) << c.what;
        if (loaded) {
            EXPECT_EQ(loaded->saved, *whole) << c.what;
        }
    }
    // The loop compares two ways of decoding, which could agree on the same loss. This compares
    // with the items that went in.
    writeFile(file(QStringLiteral("runs.json")), QByteArray::fromStdString(compact));
    const auto roundTrip = SessionStore::load(QStringLiteral("runs"));
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->saved.items, items);
}

// A few megabytes whose "items" holds a million empty elements: memory follows what was read, not
// the number of elements the commas announce (624 bytes an item would be some 600 MB), and a record
// whose first element is no item is dropped at once, by loading and by the listing alike.
TEST_F(SavedCulls, ElementsThatHoldNoItemCostNoMemoryForTheItemsTheyAnnounce) {
    if (!resetPeakResident() || !peakResident()) GTEST_SKIP() << "the kernel does not let the peak be reset";
    Json shell = record(QStringLiteral("crafted"), {}).toJson();
    shell["items"] = Json::array();
    const std::string around = shell.dump();
    // The position just after the opening bracket of the empty array, where the elements are
    // inserted.
    const size_t at = around.find("\"items\":[]") + std::string("\"items\":[").size();
    const struct {
        const char* what;
        std::string element;
    } cases[] = {
        {"empty objects", "{}"},
        {"zeros", "0"},
        {"empty arrays", "[]"},
    };
    constexpr size_t elements = 1'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = around.substr(0, at);
        // Room for each element and its comma, about 3 MB for "{}", so that a million appends do
        // not keep reallocating.
        text.reserve(around.size() + elements * (c.element.size() + 1));
        for (size_t i = 0; i < elements; ++i)
            text.append(c.element).append(i + 1 < elements ? "," : "");
        text.append(around.substr(at));
        writeFile(file(QStringLiteral("crafted.json")), QByteArray::fromStdString(text));
        // Swapping with an empty string gives the buffer back; clear() may keep it, and memory
        // held here would blur the measurement.
        std::string().swap(text);

        // Reset after the text has been built and written, so that the peak from preparing the
        // file is not charged to reading it.
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = *peakResident();
        EXPECT_FALSE(SessionStore::load(QStringLiteral("crafted")));
        EXPECT_TRUE(SessionStore::recent(8).empty());
        // The peak also catches memory that was taken and freed again during the calls. The limit
        // of 96 MiB, about 100 million bytes, covers load and recent together and is far below the
        // 624 million that a million items would take.
        EXPECT_LT(*peakResident() - before, 96ll * 1024 * 1024);
    }
}
