// The library search: words, filters, copies, order and the rows read back.
#include "CatalogFixture.h"

#include <QDate>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

std::vector<QString> names(const std::vector<CatalogAsset>& assets) {
    std::vector<QString> list;
    for (const CatalogAsset& asset : assets)
        list.push_back(asset.fileName);
    return list;
}

QDateTime localMidnight(int year) {
    return QDate(year, 1, 1).startOfDay(Qt::LocalTime);
}

} // namespace

class CatalogSearchTest : public CatalogTest {
protected:
    qint64 add(const QString& volume, const QString& relPath, std::optional<QString> sha,
               std::optional<QDateTime> date = std::nullopt, MediaKind kind = MediaKind::photo,
               std::vector<QString> labels = {}, QString ocr = {}) {
        auto asset = photo(volume, relPath, std::move(sha));
        asset.captureDate = date;
        asset.kind = kind;
        asset.labels = std::move(labels);
        asset.ocr = std::move(ocr);
        return catalog->insert(asset);
    }
    std::vector<QString> find(const QString& text) {
        CatalogQuery query;
        query.text = text;
        return names(catalog->search(query));
    }
};

TEST(CatalogFullText, UserTextBecomesQuotedPrefixTermsOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Beach", "\"beach\"*"},
        {"beach, SUNSET!", "\"beach\"* \"sunset\"*"},
        {"\"beach\" OR \"x", "\"beach\"* \"or\"* \"x\"*"},
        {"beach NEAR(sky, 2)", "\"beach\"* \"near\"* \"sky\"* \"2\"*"},
        {"-beach *sky^ file_name:img", "\"beach\"* \"sky\"* \"file\"* \"name\"* \"img\"*"},
        {"'); DROP TABLE assets; --", "\"drop\"* \"table\"* \"assets\"*"},
        {"IMG_0042.JPG", "\"img\"* \"0042\"* \"jpg\"*"},
        {"caf\u00e9 cafe\u0301", "\"caf\u00e9\"* \"cafe\u0301\"*"},
        {"\U0001F3D6\uFE0F beach \U0001F30A", "\"beach\"*"},
        {"Ǆemal 東京 \U00020000", "\"ǆemal\"* \"東京\"* \"\U00020000\"*"},
        {"  ...!?  ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Catalog::ftsQuery(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST_F(CatalogSearchTest, WordsMustAllBeginAnIndexedWordWhateverTheUserTypes) {
    add("V", "2023/Beach Trip/IMG_0042.JPG", "h1", std::nullopt, MediaKind::photo, {"sunset", "sea"});
    add("V", "2023/City/DSC_7.JPG", "h2", std::nullopt, MediaKind::photo, {"building"}, "Caf\u00e9 OR Bar");
    add("V", "x/table.jpg", "h3");

    EXPECT_EQ(find("beach sun"), (std::vector<QString>{"IMG_0042.JPG"}));
    EXPECT_EQ(find("BEACH, building"), (std::vector<QString>{}));
    EXPECT_EQ(find("0042"), (std::vector<QString>{"IMG_0042.JPG"}));
    EXPECT_EQ(find("caf\u00e9"), (std::vector<QString>{"DSC_7.JPG"}));
    EXPECT_EQ(find("\U0001F3D6\uFE0F Beach"), (std::vector<QString>{"IMG_0042.JPG"}));
    // Hostile text is only ever words: no error, no syntax, nothing outside the words.
    const char* hostile[] = {"\"",
                             "beach\" OR \"table",
                             "NEAR(beach table)",
                             "*",
                             "-beach",
                             "beach OR",
                             "'; DELETE FROM assets; --",
                             "file_name:table",
                             "^sun",
                             "(beach",
                             "\U0001F30A",
                             "\u0301\u0301"};
    for (const char* text : hostile) {
        const auto found = find(QString::fromUtf8(text));
        if (Catalog::ftsQuery(QString::fromUtf8(text)).isEmpty())
            EXPECT_EQ(found.size(), 3u) << text << ": no words, no words filter";
        else
            EXPECT_LE(found.size(), 1u) << text;
    }
    EXPECT_EQ(find("beach\" OR \"table"), (std::vector<QString>{})) << "or is a word here, found nowhere";
    EXPECT_EQ(find("file_name:table"), (std::vector<QString>{})) << "no column filter";
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets"), "3");
}

TEST_F(CatalogSearchTest, APastedPageCountsOnlyItsFirstWords) {
    QStringList first;
    for (int i = 0; i < Catalog::searchWordLimit; ++i)
        first.append(QStringLiteral("word%1").arg(i));
    add("V", "page.jpg", "h1", std::nullopt, MediaKind::photo, {}, first.join(' ') + " more");
    add("V", "half.jpg", "h2", std::nullopt, MediaKind::photo, {}, first.mid(0, 16).join(' '));
    add("V", "other.jpg", "h3");
    // A megabyte of text whose words after the first ones are found nowhere: had they counted,
    // nothing would match.
    QString pasted = first.join(QStringLiteral(",\n"));
    while (pasted.size() < (1 << 20))
        pasted += QStringLiteral(" elsewhere%1").arg(pasted.size());

    const QString words = Catalog::ftsQuery(pasted);
    ASSERT_EQ(words.count(QStringLiteral("\"*")), Catalog::searchWordLimit);
    EXPECT_EQ(words, Catalog::ftsQuery(first.join(' ')));
    EXPECT_EQ(find(pasted), find(first.join(' ')));
    EXPECT_EQ(find(pasted), (std::vector<QString>{"page.jpg"}));
}

TEST_F(CatalogSearchTest, FiltersCombineAndResultsComeNewestFirstUndatedLast) {
    add("A", "undated.jpg", "u");
    add("A", "2020.jpg", "a", localMidnight(2020));
    add("A", "late2019.jpg", "b", localMidnight(2020).addSecs(-1));
    add("B", "2019.raw", "c", localMidnight(2019), MediaKind::raw);
    add("B", "2021.mov", "d", localMidnight(2021), MediaKind::video);
    const qint64 faced = add("B", "faced.jpg", "e", localMidnight(2018));
    raw.exec(QStringLiteral("INSERT INTO faces(asset_id, cluster) VALUES(%1, 7), (%1, 7)").arg(faced));

    CatalogQuery all;
    EXPECT_EQ(names(catalog->search(all)), (std::vector<QString>{"2021.mov", "2020.jpg", "late2019.jpg",
                                                                 "2019.raw", "faced.jpg", "undated.jpg"}));
    all.limit = 2;
    EXPECT_EQ(names(catalog->search(all)), (std::vector<QString>{"2021.mov", "2020.jpg"}));

    struct Case {
        const char* name;
        CatalogQuery query;
        std::vector<QString> expected;
    };
    std::vector<Case> cases(5);
    cases[0] = {"year: from local midnight of 1 January, up to the next", {}, {"late2019.jpg", "2019.raw"}};
    cases[0].query.year = 2019;
    cases[1] = {"kind", {}, {"2019.raw"}};
    cases[1].query.kind = MediaKind::raw;
    cases[2] = {"drive", {}, {"2021.mov", "2019.raw", "faced.jpg"}};
    cases[2].query.volumeUUID = "B";
    cases[3] = {"person, once per asset", {}, {"faced.jpg"}};
    cases[3].query.personCluster = 7;
    cases[4] = {"drive and year", {}, {"2019.raw"}};
    cases[4].query.volumeUUID = "B";
    cases[4].query.year = 2019;
    for (const Case& c : cases)
        EXPECT_EQ(names(catalog->search(c.query)), c.expected) << c.name;

    EXPECT_EQ(catalog->years(), (std::vector<int>{2021, 2020, 2019, 2018}));
    add("A", "old.jpg", "o", QDateTime(QDate(1900, 6, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(catalog->years(), (std::vector<int>{2021, 2020, 2019, 2018}))
        << "1900 and earlier are left out";
    EXPECT_EQ(catalog->totalCount(), 7);
    EXPECT_EQ(names(catalog->assets(QStringLiteral("B"))),
              (std::vector<QString>{"2021.mov", "2019.raw", "faced.jpg"}));
}

TEST_F(CatalogSearchTest, CopiesCountDrivesWithACompleteCopy) {
    const qint64 withRaw = add("A", "pair.jpg", "p");
    catalog->addCompanion(withRaw, "pair.cr3", "r", std::nullopt, std::nullopt);
    add("B", "pair.jpg", "p"); // no companion: an incomplete copy of the pair
    add("A", "unhashed.jpg", std::nullopt);
    add("B", "unhashed.jpg", std::nullopt);
    add("A", "twice.jpg", "t");
    add("B", "twice.jpg", "t");

    std::map<QString, std::vector<qint64>> copies;
    for (const CatalogAsset& asset : catalog->allAssets(CatalogQuery::Copies::any))
        copies[asset.volumeUUID + "/" + asset.fileName].push_back(asset.copies);
    EXPECT_EQ(copies, (std::map<QString, std::vector<qint64>>{{"A/pair.jpg", {1}},
                                                              {"B/pair.jpg", {2}},
                                                              {"A/unhashed.jpg", {1}},
                                                              {"B/unhashed.jpg", {1}},
                                                              {"A/twice.jpg", {2}},
                                                              {"B/twice.jpg", {2}}}));
    const auto where = [](const std::vector<CatalogAsset>& assets) {
        std::set<QString> list;
        for (const CatalogAsset& asset : assets)
            list.insert(asset.volumeUUID + "/" + asset.fileName);
        return list;
    };
    EXPECT_EQ(where(catalog->allAssets(CatalogQuery::Copies::single)),
              (std::set<QString>{"A/pair.jpg", "A/unhashed.jpg", "B/unhashed.jpg"}));
    EXPECT_EQ(where(catalog->allAssets(CatalogQuery::Copies::multiple)),
              (std::set<QString>{"B/pair.jpg", "A/twice.jpg", "B/twice.jpg"}));
    CatalogQuery word;
    word.text = "pair";
    word.copies = CatalogQuery::Copies::single;
    EXPECT_EQ(where(catalog->search(word)), (std::set<QString>{"A/pair.jpg"}));
}

TEST_F(CatalogSearchTest, RowsReadBackEveryField) {
    const Catalog::NewAsset full{"V1",
                                 "2024/May/clip.mov",
                                 MediaKind::video,
                                 98765,
                                 "s",
                                 QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC),
                                 "X-T4",
                                 1920,
                                 1080,
                                 12.5,
                                 {"sea", "boat"},
                                 2,
                                 "p/clip.jpg",
                                 "EXIT",
                                 "stored",
                                 "PH/9"};
    const qint64 id = catalog->insert(full);
    raw.exec(QStringLiteral("UPDATE assets SET people='Anna, Tom', archived_at=1700000100.25 WHERE id=%1")
                 .arg(id));
    const qint64 odd = catalog->insert(photo("V2", "odd.jpg"));
    raw.exec(QStringLiteral("UPDATE assets SET kind='gif', ocr=NULL, people=NULL, labels=NULL WHERE id=%1")
                 .arg(odd));
    catalog->upsertVolume("V1", "Archive", 1, 1);

    const auto found = catalog->search({});
    ASSERT_EQ(found.size(), 2u);
    CatalogAsset expected;
    expected.id = id;
    expected.volumeUUID = "V1";
    expected.volumeName = "Archive";
    expected.relPath = "2024/May/clip.mov";
    expected.fileName = "clip.mov";
    expected.kind = MediaKind::video;
    expected.size = 98765;
    expected.sha256 = "s";
    expected.captureDate = full.captureDate;
    expected.camera = "X-T4";
    expected.width = 1920;
    expected.height = 1080;
    expected.duration = 12.5;
    expected.labels = "sea, boat";
    expected.faces = 2;
    expected.thumbName = "p/clip.jpg";
    expected.archivedAt = QDateTime::fromMSecsSinceEpoch(1700000100250, Qt::UTC);
    expected.text = "EXIT";
    expected.people = "Anna, Tom";
    expected.copies = 1;
    EXPECT_EQ(found[0], expected);
    EXPECT_EQ(found[1].volumeName, "Unknown drive");
    EXPECT_EQ(found[1].kind, MediaKind::photo) << "an unexpected kind reads as photo";
    EXPECT_EQ(found[1].sha256, std::nullopt);
    EXPECT_EQ(found[1].text, "");
    EXPECT_EQ(found[1].people, "");
    EXPECT_EQ(found[1].copies, 1);
}

TEST_F(CatalogSearchTest, ManyMatchesGiveTheSamePageAsReadingEveryMatch) {
    // Enough matches that the search walks the capture dates instead of reading each match; the
    // page must be the one the plain filter gives. Dates are distinct, so the order is exact.
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<15999)\n"
             "INSERT INTO "
             "assets(volume_uuid,rel_path,file_name,folder,kind,size,sha256,capture_date,archived_at)\n"
             "SELECT CASE WHEN i%3=0 THEN 'B' ELSE 'A' END, 'f/'||i,\n"
             "       CASE WHEN i<15500 THEN 'common_'||i||'.jpg' ELSE 'other_'||i||'.jpg' END, 'f',\n"
             "       CASE WHEN i%5=0 THEN 'raw' ELSE 'photo' END, 1, 's'||(i/2), "
             "1000000000+((i*7919)%16000)*60, 0\n"
             "FROM n;\n"
             "INSERT INTO assets_fts(rowid,file_name,folder,camera,labels,ocr,people)\n"
             "SELECT id, replace(file_name,'_',' ')||' '||file_name, '', '', '', '', '' FROM assets;");
    std::vector<CatalogQuery> variants(5);
    variants[1].volumeUUID = "B";
    variants[2].kind = MediaKind::raw;
    variants[3].copies = CatalogQuery::Copies::single;
    variants[4].copies = CatalogQuery::Copies::multiple;
    for (size_t v = 0; v < variants.size(); ++v) {
        CatalogQuery everything = variants[v];
        everything.limit = -1;
        std::vector<CatalogAsset> expected;
        for (const CatalogAsset& asset : catalog->search(everything))
            if (asset.fileName.startsWith("common_") && expected.size() < 100) expected.push_back(asset);
        CatalogQuery words = variants[v];
        words.text = "Common";
        words.limit = 100;
        ASSERT_EQ(expected.size(), 100u) << "variant " << v;
        EXPECT_EQ(catalog->search(words), expected) << "variant " << v;
    }
}

// The search against its plain statement: one SQL statement over the assets, the copy count a
// correlated subquery per row. Ties in the capture date are broken newest row first in both.
class CatalogSearchAgainstStatementTest : public CatalogSearchTest {
protected:
    std::vector<QString> expected(const CatalogQuery& query) {
        QString sql = QStringLiteral(
            "SELECT a.id, COALESCE(v.name,'Unknown drive'), a.capture_date, "
            "CASE WHEN a.sha256 IS NULL THEN 1 ELSE (SELECT COUNT(DISTINCT b.volume_uuid) FROM assets b "
            "WHERE b.sha256=a.sha256 AND NOT EXISTS (SELECT 1 FROM companions ca WHERE ca.asset_id=a.id AND "
            "(SELECT COUNT(*) FROM companions cb WHERE cb.asset_id=b.id AND cb.sha256=ca.sha256) < "
            "(SELECT COUNT(*) FROM companions cc WHERE cc.asset_id=a.id AND cc.sha256=ca.sha256))) END "
            "AS copies FROM assets a LEFT JOIN volumes v ON v.uuid=a.volume_uuid");
        QStringList conditions;
        const QString words = Catalog::ftsQuery(query.text);
        if (!words.isEmpty())
            conditions.append(
                QStringLiteral("a.id IN (SELECT rowid FROM assets_fts WHERE assets_fts MATCH '%1')")
                    .arg(QString(words).replace("'", "''")));
        if (query.kind) conditions.append(QStringLiteral("a.kind='%1'").arg(MediaKinds::stored(*query.kind)));
        if (query.volumeUUID) conditions.append(QStringLiteral("a.volume_uuid='%1'").arg(*query.volumeUUID));
        if (query.personCluster)
            conditions.append(QStringLiteral("a.id IN (SELECT asset_id FROM faces WHERE cluster=%1)")
                                  .arg(*query.personCluster));
        if (query.year)
            conditions.append(QStringLiteral("a.capture_date >= %1 AND a.capture_date < %2")
                                  .arg(localMidnight(*query.year).toSecsSinceEpoch())
                                  .arg(localMidnight(*query.year + 1).toSecsSinceEpoch()));
        if (!conditions.isEmpty()) sql += " WHERE " + conditions.join(" AND ");
        if (query.copies == CatalogQuery::Copies::single)
            sql = "SELECT * FROM (" + sql + ") WHERE copies = 1";
        if (query.copies == CatalogQuery::Copies::multiple)
            sql = "SELECT * FROM (" + sql + ") WHERE copies >= 2";
        sql += QStringLiteral(" ORDER BY 3 DESC, 1 DESC LIMIT %1").arg(query.limit);
        std::vector<QString> rows;
        for (const QStringList& row : raw.rows(sql))
            rows.push_back(row[0] + " " + row[1] + " copies " + row[3]);
        return rows;
    }
    std::vector<QString> found(const CatalogQuery& query) {
        std::vector<QString> rows;
        for (const CatalogAsset& asset : catalog->search(query))
            rows.push_back(QString::number(asset.id) + " " + asset.volumeName + " copies " +
                           QString::number(asset.copies));
        return rows;
    }
    // Every combination of words, kind, drive, person, year, copies and limit.
    void expectSameAsStatement(const char* when) {
        const char* texts[] = {"", "alpha", "be", "alpha gamma"};
        const std::optional<MediaKind> kinds[] = {std::nullopt, MediaKind::photo, MediaKind::raw};
        const std::optional<QString> drives[] = {std::nullopt, QStringLiteral("A"), QStringLiteral("Z")};
        const std::optional<qint64> people[] = {std::nullopt, 1};
        const std::optional<int> years[] = {std::nullopt, 2015};
        const CatalogQuery::Copies copies[] = {CatalogQuery::Copies::any, CatalogQuery::Copies::single,
                                               CatalogQuery::Copies::multiple};
        for (const char* text : texts)
            for (const auto& kind : kinds)
                for (const auto& drive : drives)
                    for (const auto& person : people)
                        for (const auto& year : years)
                            for (const auto copy : copies)
                                for (const int limit : {-1, 7}) {
                                    CatalogQuery query;
                                    query.text = text;
                                    query.kind = kind;
                                    query.volumeUUID = drive;
                                    query.personCluster = person;
                                    query.year = year;
                                    query.copies = copy;
                                    query.limit = limit;
                                    ASSERT_EQ(found(query), expected(query))
                                        << when << ": \"" << text << "\" kind " << (kind ? int(*kind) : -1)
                                        << " drive " << drive.value_or("-").toStdString() << " person "
                                        << person.value_or(-1) << " year " << year.value_or(-1) << " copies "
                                        << int(copy) << " limit " << limit;
                                }
    }
};

TEST_F(CatalogSearchAgainstStatementTest, SameRowsOrderAndCopiesAsThePlainStatementAcrossChanges) {
    // Few hashes and companion hashes, so that copies are shared, complete and incomplete; drives
    // with and without a name or a row; undated rows, and a date stored as text.
    std::mt19937 random(11);
    const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const char* words[] = {"alpha", "beta", "gamma", "bexley"};
    const QString volumes[] = {"A", "B", "C", "Z"};
    catalog->upsertVolume("A", "Archive", 1, 1);
    catalog->upsertVolume("B", "Backup", 1, 1);
    raw.exec("INSERT INTO volumes(uuid, name) VALUES('C', NULL)");
    const auto addRandom = [&](int i, bool facesByAnotherConnection = true) {
        const std::optional<QString> sha =
            roll(8) == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("h%1").arg(roll(40)));
        const std::optional<QDateTime> date =
            roll(10) == 0
                ? std::nullopt
                : std::optional<QDateTime>(localMidnight(2014 + roll(3)).addSecs(roll(3) * 86400 - 1));
        const qint64 id = add(volumes[roll(4)], QStringLiteral("f/%1 %2.jpg").arg(words[roll(4)]).arg(i), sha,
                              date, roll(3) == 0 ? MediaKind::raw : MediaKind::photo, {words[roll(4)]});
        for (int c = roll(4) - 1; c > 0; --c)
            catalog->addCompanion(id, QStringLiteral("f/%1.xmp").arg(i), QStringLiteral("c%1").arg(roll(3)),
                                  std::nullopt, std::nullopt);
        if (roll(6) == 0 && facesByAnotherConnection)
            raw.exec(QStringLiteral("INSERT INTO faces(asset_id, cluster) VALUES(%1, 1)").arg(id));
        return id;
    };
    for (int i = 0; i < 240; ++i)
        addRandom(i);
    raw.exec("INSERT INTO companions(asset_id, rel_path, sha256) SELECT id, 'x', NULL FROM assets WHERE id % "
             "9 = 0");
    raw.exec("UPDATE assets SET kind='gif' WHERE id % 17 = 0");
    raw.exec("UPDATE assets SET capture_date='someday' WHERE id % 23 = 0");
    expectSameAsStatement("at first");

    // The catalog's own writes are put into the search index in place (dates stored as text, which
    // make it be read whole, are gone first): after each kind of write it must answer as the
    // statement does, copies of the other rows sharing a hash included.
    raw.exec("UPDATE assets SET capture_date = NULL WHERE typeof(capture_date) = 'text'");
    catalog->search({});
    const auto ids = [&](const char* sql) {
        std::vector<qint64> list;
        for (const QStringList& row : raw.rows(QString::fromLatin1(sql)))
            list.push_back(row[0].toLongLong());
        return list;
    };
    const auto sharedHashes = "SELECT id FROM assets WHERE sha256 IN (SELECT sha256 FROM assets GROUP BY "
                              "sha256 HAVING COUNT(DISTINCT volume_uuid) > 1) ORDER BY id";
    const auto asset = [&](qint64 id) {
        for (const CatalogAsset& found : catalog->allAssets(CatalogQuery::Copies::any))
            if (found.id == id) return found;
        return CatalogAsset{};
    };
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    const Write writes[] = {
        {"new rows and their companions",
         [&] {
             for (int i = 240; i < 250; ++i)
                 addRandom(i, false);
         }},
        {"paths recorded again with another hash, date and kind",
         [&] {
             for (const QStringList& row :
                  raw.rows("SELECT volume_uuid, rel_path FROM assets WHERE id IN (" + QString(sharedHashes) +
                           " LIMIT 4) OR sha256 IS NULL LIMIT 6"))
                 add(row[0], row[1], roll(2) ? std::optional<QString>("h3") : std::nullopt,
                     localMidnight(2015).addSecs(roll(1000)), MediaKind::raw, {"alpha"});
         }},
        {"companions that complete or break the copies of rows sharing a hash",
         [&] {
             for (const qint64 id : ids(sharedHashes))
                 if (roll(3) == 0) catalog->addCompanion(id, "x.xmp", "c1", std::nullopt, std::nullopt);
         }},
        {"second copies of an asset without a hash and of one with",
         [&] {
             VolumeInfo target;
             target.uuid = "Z";
             target.url = Url::fromPath("/media/Z");
             const std::vector<Catalog::ArchiveFile> files = {{"copy.jpg", "h5", "h5"},
                                                              {"copy.xmp", "c2", {}}};
             catalog->recordReplica(asset(ids("SELECT id FROM assets WHERE sha256 IS NULL AND volume_uuid <> "
                                              "'Z' LIMIT 1")[0]),
                                    target, Url::fromPath("/media/Z/one"), files);
             catalog->recordReplica(asset(ids(sharedHashes)[0]), target, Url::fromPath("/media/Z/two"),
                                    {{"copy.jpg", "h5", {}}});
         }},
        {"a person named and a face added",
         [&] {
             catalog->namePerson(1, "Anna");
             catalog->addFace(ids(sharedHashes)[1], {1.0f, 0.0f}, std::nullopt);
         }},
        {"a drive forgotten", [&] { catalog->removeVolume("B"); }},
    };
    for (const Write& write : writes) {
        write.apply();
        expectSameAsStatement(write.name);
    }

    // Changes by another connection: dates, hashes and companions; then a write of the catalog's
    // own among dates stored as text.
    raw.exec("UPDATE assets SET capture_date = capture_date + 86400 * 400 WHERE id % 5 = 0 AND "
             "typeof(capture_date) = 'real'");
    raw.exec("UPDATE assets SET sha256='h1' WHERE id % 7 = 0");
    raw.exec("DELETE FROM companions WHERE asset_id % 4 = 0");
    raw.exec("UPDATE assets SET capture_date='someday' WHERE id % 23 = 0");
    expectSameAsStatement("after changes by another connection");
    for (int i = 250; i < 255; ++i)
        addRandom(i);
    expectSameAsStatement("after new rows among dates stored as text");

    // Ids far apart (rows written by another program): the index cannot be a table by id.
    raw.exec("UPDATE assets SET id = id + 40000000000 WHERE id % 3 = 0");
    raw.exec("UPDATE assets_fts SET rowid = rowid + 40000000000 WHERE rowid % 3 = 0");
    raw.exec("UPDATE companions SET asset_id = asset_id + 40000000000 WHERE asset_id % 3 = 0");
    raw.exec("UPDATE faces SET asset_id = asset_id + 40000000000 WHERE asset_id % 3 = 0");
    expectSameAsStatement("with sparse ids");
    raw.exec("UPDATE assets SET capture_date = NULL WHERE typeof(capture_date) = 'text'");
    catalog->search({});
    for (int i = 255; i < 260; ++i)
        addRandom(i, false);
    catalog->removeVolume("C");
    expectSameAsStatement("after the catalog's own writes with sparse ids");
}

namespace {

// The connection SQLite opened last on this process, caught as it opens.
sqlite3* lastOpened = nullptr;
int catchOpened(sqlite3* db, const char**, const void*) {
    lastOpened = db;
    return SQLITE_OK;
}

// While armed, SQLite refuses to prepare any statement that reads the companions table.
struct CompanionReadsRefused {
    bool armed = false;
    int refused = 0;
    static int decide(void* self, int action, const char* table, const char*, const char*, const char*) {
        auto* rule = static_cast<CompanionReadsRefused*>(self);
        if (!rule->armed || action != SQLITE_READ || !table || std::strcmp(table, "companions") != 0)
            return SQLITE_OK;
        ++rule->refused;
        return SQLITE_DENY;
    }
};

QStringList warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) warnings.append(message);
}

} // namespace

TEST_F(CatalogSearchTest, AStatementRefusedWhileOwnWritesArePutInPlaceGivesTheEmptyAnswerThenTheTruth) {
    // The catalog's own connection, so that SQLite can be made to refuse one of its statements
    // without another connection committing (which would make the index be read whole instead).
    catalog.reset();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catchOpened));
    catalog = std::make_unique<Catalog>(Url::fromPath(databasePath()));
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&catchOpened));
    ASSERT_NE(lastOpened, nullptr);

    const qint64 onA = add("A", "x.jpg", "h");
    add("B", "x.jpg", "h");
    const auto copies = [&] {
        std::map<QString, qint64> list;
        for (const CatalogAsset& asset : catalog->allAssets(CatalogQuery::Copies::any))
            list[asset.volumeUUID + "/" + asset.fileName] = asset.copies;
        return list;
    };
    EXPECT_EQ(copies(),
              (std::map<QString, qint64>{{"A/x.jpg", 2}, {"B/x.jpg", 2}})); // the index is read here
    // The catalog's queue is idle between calls, so the connection may be set up from here. The rule
    // outlives the catalog, which may prepare statements until it is closed.
    static CompanionReadsRefused rule;
    sqlite3_set_authorizer(lastOpened, &CompanionReadsRefused::decide, &rule);

    // Noted by the index: a new row sharing the hash, and a companion that breaks A's copies.
    add("C", "x.jpg", "h");
    catalog->addCompanion(onA, "x.cr3", "r", std::nullopt, std::nullopt);
    // Putting them in place reads the changed rows and merges them into the order, then counts
    // the copies of the hash again, which reads the companions and is refused part-way through.
    rule.armed = true;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&keepWarning);
    const std::map<QString, qint64> refused = copies();
    qInstallMessageHandler(previous);
    rule.armed = false;
    EXPECT_EQ(refused, (std::map<QString, qint64>{}));
    EXPECT_GT(rule.refused, 0);
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains("LEFT JOIN companions")) << warnings[0].toStdString();

    // Nothing half put in place stays: the next search answers as the database is.
    EXPECT_EQ(copies(), (std::map<QString, qint64>{{"A/x.jpg", 1}, {"B/x.jpg", 3}, {"C/x.jpg", 3}}));
    add("A", "y.jpg", "g");
    add("C", "y.jpg", "g");
    EXPECT_EQ(copies(), (std::map<QString, qint64>{
                            {"A/x.jpg", 1}, {"B/x.jpg", 3}, {"C/x.jpg", 3}, {"A/y.jpg", 2}, {"C/y.jpg", 2}}));
}

namespace {

// While armed, SQLite refuses to prepare any statement that reads the full-text table.
struct FullTextReadsRefused {
    bool armed = false;
    int refused = 0;
    static int decide(void* self, int action, const char* table, const char*, const char*, const char*) {
        auto* rule = static_cast<FullTextReadsRefused*>(self);
        if (!rule->armed || action != SQLITE_READ || !table || std::strncmp(table, "assets_fts", 10) != 0)
            return SQLITE_OK;
        ++rule->refused;
        return SQLITE_DENY;
    }
};

} // namespace

TEST_F(CatalogSearchAgainstStatementTest, APageOfMostOfALargeLibraryIsReadInOnePassWithTheSameRows) {
    // More rows than a page reads one by one; hashes shared across two drives and undated rows.
    catalog->upsertVolume("A", "Archive", 1, 1);
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20500) "
        "INSERT INTO assets(volume_uuid, rel_path, file_name, kind, size, sha256, capture_date, camera, "
        "labels, archived_at) SELECT CASE WHEN i % 3 = 0 THEN 'B' ELSE 'A' END, 'p/' || i, 'IMG_' || i || "
        "'.JPG', CASE WHEN i % 7 = 0 THEN 'raw' ELSE 'photo' END, i, 'h' || (i % 9000), CASE WHEN i % 11 "
        "= 0 THEN NULL ELSE 1400000000 + (i % 997) * 3600 END, 'X-T4', 'sky', 1500000000 FROM n");
    for (const auto copies :
         {CatalogQuery::Copies::any, CatalogQuery::Copies::single, CatalogQuery::Copies::multiple}) {
        CatalogQuery all;
        all.copies = copies;
        all.limit = -1;
        EXPECT_EQ(found(all), expected(all)) << int(copies);
    }
    // The same records whether read in one pass or row by row (and then kept).
    CatalogQuery first;
    first.limit = 50;
    const std::vector<CatalogAsset> rowByRow = catalog->search(first);
    const std::vector<CatalogAsset> onePass = catalog->allAssets(CatalogQuery::Copies::any);
    ASSERT_EQ(rowByRow.size(), 50u);
    ASSERT_EQ(onePass.size(), 20500u);
    EXPECT_EQ(std::vector<CatalogAsset>(onePass.begin(), onePass.begin() + 50), rowByRow);
    EXPECT_EQ(catalog->search(first), rowByRow);
}

TEST_F(CatalogSearchAgainstStatementTest, CommonWordsComeFromMemoryAndFollowEveryWriteOfTheirRows) {
    // The catalog's own connection, to see which searches still read the full-text table.
    catalog.reset();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catchOpened));
    catalog = std::make_unique<Catalog>(Url::fromPath(databasePath()));
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&catchOpened));
    ASSERT_NE(lastOpened, nullptr);

    // "sky" on most rows, "Café" (kept as "cafe", diacritics removed) on a third, "zebra" on one;
    // a folder word, a word that is the start of others ("sea", "season"), and a CJK word.
    catalog->upsertVolume("A", "Archive", 1, 1);
    const char* labels[] = {"sky", "sky, Café", "sea, sky", "season", "東京 sky"};
    for (int i = 0; i < 60; ++i)
        add(i % 4 == 0 ? "B" : "A", QStringLiteral("Trip %1/IMG_%2.JPG").arg(i % 3).arg(i),
            QStringLiteral("h%1").arg(i % 7), localMidnight(2015).addSecs(i * 3600), MediaKind::photo,
            {labels[i % 5]}, i == 7 ? QStringLiteral("zebra crossing") : QString());
    const QStringList texts = {"sky",  "cafe",   "café", "CAFE sky", "sea",       "sky sea",
                               "trip", "trip 1", "東京", "zebra",    "sky zebra", "nothing"};
    const auto expectSame = [&](const char* when) {
        for (const QString& text : texts)
            for (const auto copies : {CatalogQuery::Copies::any, CatalogQuery::Copies::single}) {
                CatalogQuery query;
                query.text = text;
                query.copies = copies;
                query.limit = 25;
                ASSERT_EQ(found(query), expected(query)) << when << ": " << text.toStdString();
            }
    };
    expectSame("asked first");

    // Asked again, the common words never touch the full-text table; a rare one still does.
    static FullTextReadsRefused rule;
    sqlite3_set_authorizer(lastOpened, &FullTextReadsRefused::decide, &rule);
    rule.armed = true;
    for (const char* common : {"sky", "café", "sky sea", "trip 1"}) {
        CatalogQuery query;
        query.text = common;
        const size_t matches = catalog->search(query).size();
        EXPECT_GT(matches, 0u) << common;
        EXPECT_EQ(rule.refused, 0) << common;
    }
    CatalogQuery rare;
    rare.text = "zebra";
    EXPECT_TRUE(catalog->search(rare).empty());
    EXPECT_GT(rule.refused, 0) << "a rare word is asked of the table";
    rule.armed = false;

    // Every write that changes a row's words: new rows, a path recorded again with other words, a
    // person's name written into the rows of their faces, a drive forgotten with its rows.
    struct Write {
        const char* name;
        std::function<void()> apply;
    };
    const Write writes[] = {
        {"new rows",
         [&] {
             add("C", "Trip 9/new sky.jpg", "h1", localMidnight(2016), MediaKind::photo, {"café"});
             add("C", "Trip 9/plain.jpg", std::nullopt, std::nullopt, MediaKind::photo, {"seashore"});
         }},
        {"a path recorded again with other words",
         [&] {
             add("A", "Trip 1/IMG_1.JPG", "h1", localMidnight(2015), MediaKind::photo, {"zebra"});
             add("A", "Trip 2/IMG_2.JPG", "h2", localMidnight(2015), MediaKind::photo, {"sky"}, "café");
         }},
        {"a person named",
         [&] {
             // Another connection's commit makes the index be read again: the words are asked anew.
             raw.exec("INSERT INTO faces(asset_id, cluster) VALUES(3, 5)");
             for (const QString& text : texts)
                 catalog->search({text});
             catalog->namePerson(5, "Cafeteria Tom");
         }},
        {"a drive forgotten", [&] { catalog->removeVolume("B"); }},
    };
    for (const Write& write : writes) {
        write.apply();
        expectSame(write.name);
    }
}

// After a large library is opened, its most common words are read on a connection of their own
// and kept: their first search answers from memory what the table answers, also for a row written
// while they were being read (they are then read again) and for rows written later.
TEST_F(CatalogSearchAgainstStatementTest, ALargeLibrarysCommonWordsAreReadAheadAndAnswerAsTheTableDoes) {
    catalog->upsertVolume("A", "Archive", 1, 1);
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20500) "
        "INSERT INTO assets(volume_uuid, rel_path, file_name, kind, size, sha256, capture_date, labels, "
        "archived_at) SELECT 'A', 'p/' || i, 'IMG_' || i || '.JPG', 'photo', i, 'h' || i, 1400000000 + "
        "(i % 997) * 3600, CASE i % 4 WHEN 0 THEN 'sky sea' WHEN 1 THEN 'skyline' WHEN 2 THEN 'sea' "
        "ELSE 'zebra' || i END, 1500000000 FROM n");
    raw.exec("INSERT INTO assets_fts(rowid, file_name, folder, camera, labels, ocr, people) "
             "SELECT id, file_name, '', '', labels, '', '' FROM assets");
    const auto inMemory = [&](const QByteArray& word) {
        const std::vector<QByteArray> words = catalog->wordsInMemory();
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    const auto expectSame = [&](const char* when) {
        for (const char* text : {"sky", "sea", "sky sea", "skyline", "zebra3"})
            for (const qint64 limit : {qint64(25), qint64(-1)}) {
                CatalogQuery query;
                query.text = text;
                query.limit = limit;
                ASSERT_EQ(found(query), expected(query)) << when << ": " << text << " limit " << limit;
            }
    };
    // Opened again, with `write` run once the words were first read, before they are handed over;
    // returns how often they were read.
    const auto openWith = [&](const std::function<void(Catalog&)>& write) {
        catalog.reset();
        int reads = 0;
        std::atomic<Catalog*> opened{nullptr};
        Catalog::setCommonWordsReadForTesting([&] {
            if (++reads != 1) return;
            while (!opened.load())
                std::this_thread::yield();
            write(*opened.load());
        });
        catalog = std::make_unique<Catalog>(Url::fromPath(databasePath()));
        opened = catalog.get();
        for (int waited = 0; !(inMemory("sky") && inMemory("sea")) && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(inMemory("sky") && inMemory("sea")) << "not read ahead";
        Catalog::setCommonWordsReadForTesting({});
        return reads;
    };

    // A row this connection writes meanwhile, and a search that brings the index up to date with
    // it before the words are handed over: the row is brought into them.
    EXPECT_EQ(openWith([&](Catalog& opened) {
                  auto asset = photo("A", "new/first.jpg", "n1");
                  asset.captureDate = localMidnight(2020);
                  asset.labels = {"sky sea"};
                  opened.insert(asset);
                  opened.search({QStringLiteral("zebra3")});
              }),
              1);
    EXPECT_FALSE(inMemory("zebra1")) << "a rare word is left to the table";
    expectSame("a row written by the catalog meanwhile");
    // Another connection's commit meanwhile has them read again.
    EXPECT_EQ(openWith([&](Catalog&) {
                  raw.exec("INSERT INTO assets(volume_uuid, rel_path, file_name, kind, size, sha256, "
                           "capture_date, labels, archived_at) VALUES('A', 'new/other.jpg', 'other.jpg', "
                           "'photo', 1, 'n3', 1600000000, 'sea', 1600000000)");
                  raw.exec("INSERT INTO assets_fts(rowid, file_name, folder, camera, labels, ocr, people) "
                           "SELECT id, file_name, '', '', labels, '', '' FROM assets WHERE sha256='n3'");
              }),
              2);
    expectSame("another connection's commit meanwhile");
    add("A", "new/second.jpg", "n2", localMidnight(2021), MediaKind::photo, {"sea", "skylark"});
    expectSame("after a later write");
}

// The table keeps only the first 32,768 bytes of a token, of a row's and of a searched word alike:
// words kept in memory must match the rows it matches, also after their rows are written again.
TEST_F(CatalogSearchAgainstStatementTest, WordsLongerThanTheTableKeepsMatchAsTheTableDoes) {
    const QString stem(32768, QLatin1Char('a'));
    const QString longer = stem + QString(232, QLatin1Char('a')); // 33,000 letters
    const QString otherTail = stem + QString(232, QLatin1Char('b'));
    std::vector<qint64> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(add("A", QStringLiteral("Trip/IMG_%1.JPG").arg(i), QStringLiteral("h%1").arg(i),
                          localMidnight(2015).addSecs(i * 3600), MediaKind::photo, {"sky"},
                          i == 8   ? longer
                          : i == 9 ? otherTail
                                   : QString()));
    const QStringList texts = {longer, otherTail, stem, stem + "c", "aaa", "sky " + longer};
    const auto expectSame = [&](const char* when) {
        for (const QString& text : texts) {
            CatalogQuery query;
            query.text = text;
            ASSERT_EQ(found(query), expected(query)) << when << ": " << text.size() << " letters";
        }
    };
    expectSame("asked first");
    expectSame("asked again, from the kept words");
    ASSERT_TRUE(catalog->setExtras(ids[8], {"sky"}, 0, std::nullopt, longer));
    ASSERT_TRUE(catalog->setExtras(ids[9], {"sky"}, 0, std::nullopt, otherTail));
    expectSame("after the rows were written again unchanged");
    add("A", "Trip/IMG_10.JPG", "h10", localMidnight(2016), MediaKind::photo, {"sky"}, stem + "zzz");
    expectSame("after a new row");
}

// A word is asked of the table as the whole terms it begins, when they are few: the rows must be
// those of the word as a prefix, with one term, several, more than are asked one by one, or none,
// also after rows that add a term or drop the last row of one.
TEST_F(CatalogSearchAgainstStatementTest, WordsMatchTheRowsOfEveryTermTheyBegin) {
    const char* labels[] = {"sea", "season", "seal", "sky", "seaside"};
    for (int i = 0; i < 40; ++i)
        add(i % 2 ? "A" : "B", QStringLiteral("Trip/IMG_%1.JPG").arg(i), QStringLiteral("h%1").arg(i),
            localMidnight(2015).addSecs(i * 3600), MediaKind::photo, {labels[i % 5]});
    const QStringList texts = {"sea", "seas", "se", "s", "sk", "1", "img 1", "seab", "zz"};
    const auto expectSame = [&](const char* when) {
        for (const QString& text : texts) {
            CatalogQuery query;
            query.text = text;
            ASSERT_EQ(found(query), expected(query)) << when << ": " << text.toStdString();
        }
    };
    expectSame("at first");
    add("A", "Trip/IMG_40.JPG", "h40", localMidnight(2016), MediaKind::photo, {"seabird"});
    raw.exec("DELETE FROM assets_fts WHERE rowid IN (SELECT id FROM assets WHERE labels = 'seal')");
    raw.exec("DELETE FROM assets WHERE labels = 'seal'");
    expectSame("after a new term and a term gone");
}

TEST_F(CatalogSearchTest, RowsShownAgainFollowEveryOwnChangeToThemAndTheirDrive) {
    const qint64 pictured = add("V1", "a/beach.jpg", "h1", QDateTime::fromSecsSinceEpoch(2'000, Qt::UTC));
    add("V1", "a/beach2.jpg", "h2", QDateTime::fromSecsSinceEpoch(1'000, Qt::UTC));
    catalog->upsertVolume("V1", "Archive", 1, 1);
    CatalogQuery beach;
    beach.text = "beach";
    const auto first = catalog->search(beach);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].volumeName, "Archive");

    // A column nothing but the row itself holds, written by the catalog's own connection.
    ASSERT_TRUE(catalog->addFace(pictured, {1, 0, 0}, std::nullopt));
    ASSERT_TRUE(catalog->namePerson(catalog->people(1).front().cluster, "Anna"));
    // The drive's name, kept apart from the rows.
    catalog->upsertVolume("V1", "Renamed", 1, 1);
    // A row replaced at its place by a new one with a new id.
    auto again = photo("V1", "a/beach2.jpg", "h3");
    again.captureDate = QDateTime::fromSecsSinceEpoch(1'000, Qt::UTC);
    again.camera = "Other camera";
    again.labels = {"beach"};
    const qint64 replaced = catalog->insert(again);

    const auto second = catalog->search(beach);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].id, pictured);
    EXPECT_EQ(second[0].people, "Anna");
    EXPECT_EQ(second[1].id, replaced);
    EXPECT_EQ(second[1].camera, "Other camera");
    EXPECT_EQ(second[1].sha256, "h3");
    for (const CatalogAsset& asset : second)
        EXPECT_EQ(asset.volumeName, "Renamed");
    // Nothing changed since: the same rows, read from memory, equal to those just read.
    EXPECT_EQ(catalog->search(beach), second);
}

TEST_F(CatalogSearchTest, PagesFromKeptRowsEqualFreshlyReadOnesWhateverIsAskedByTurnsAndChanged) {
    // Enough rows for four full pages, more than the search keeps in memory: asked by turns, some
    // pages come from kept rows, some are read again, some in part.
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9300) "
        "INSERT INTO assets(volume_uuid, rel_path, file_name, folder, kind, size, sha256, capture_date, "
        "camera, width, height, duration, labels, faces, thumb, archived_at, ocr, people) "
        "SELECT CASE i % 3 WHEN 0 THEN 'A' WHEN 1 THEN 'B' ELSE 'C' END, 'f/IMG_' || i || '.JPG', "
        "'IMG_' || i || '.JPG', 'f', CASE WHEN i % 11 = 0 THEN 'raw' ELSE 'photo' END, i, "
        "'h' || (i % 4000), CASE WHEN i % 50 = 0 THEN NULL ELSE 1.5e9 + i * 3600 END, 'Cam ' || (i % 7), "
        "4000, 3000, NULL, CASE i % 3 WHEN 0 THEN 'alpha' WHEN 1 THEN 'beta' ELSE 'gamma' END, 0, "
        "'t' || i || '.jpg', 1.6e9 + i, CASE WHEN i % 13 = 0 THEN 'exit' ELSE '' END, '' FROM n");
    raw.exec("INSERT INTO assets_fts(rowid, file_name, folder, camera, labels, ocr, people) "
             "SELECT id, file_name, folder, camera, labels, ocr, people FROM assets");
    catalog->upsertVolume("A", "Archive", 1, 1);
    catalog->upsertVolume("B", "Backup", 1, 1);
    // The catalog whose every answer after a change is read afresh: the other catalog's writes are
    // commits by another connection to it, which make it read its whole search index again.
    Catalog fresh(Url::fromPath(databasePath()));

    std::vector<CatalogQuery> queries(4);
    queries[0].text = "alpha";
    queries[1].text = "beta";
    queries[2].text = "gamma";
    queries[3].copies = CatalogQuery::Copies::multiple;
    const auto expectSame = [&](const char* when) {
        for (int round = 0; round < 2; ++round)
            for (size_t q = 0; q < queries.size(); ++q) {
                const std::vector<CatalogAsset> found = catalog->search(queries[q]);
                ASSERT_FALSE(found.empty()) << when << ", query " << q;
                ASSERT_TRUE(found == fresh.search(queries[q]))
                    << when << ", query " << q << ", round " << round;
            }
    };
    ASSERT_EQ(catalog->search(queries[0]).size(), 3000u);
    expectSame("at first");

    const auto idOf = [&](const QString& relPath) {
        return raw.rows("SELECT id FROM assets WHERE rel_path='" + relPath + "'")
            .front()
            .front()
            .toLongLong();
    };
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a drive renamed", [&] { catalog->upsertVolume("A", "Renamed", 1, 1); }},
        {"rows recorded again with other fields",
         [&] {
             for (const int i : {9300, 9297, 9001, 6000}) {
                 auto again =
                     photo(i % 3 == 0   ? "A"
                           : i % 3 == 1 ? "B"
                                        : "C",
                           QStringLiteral("f/IMG_%1.JPG").arg(i), QStringLiteral("h%1").arg(i % 4000));
                 again.captureDate = QDateTime::fromSecsSinceEpoch(1'500'000'000 + qint64(i) * 3600, Qt::UTC);
                 again.camera = "Other camera";
                 again.labels = {"alpha", "beta", "gamma"};
                 catalog->insert(again);
             }
         }},
        {"a person named on a kept row",
         [&] {
             ASSERT_TRUE(catalog->addFace(idOf("f/IMG_9294.JPG"), {1, 0, 0}, std::nullopt));
             ASSERT_TRUE(catalog->namePerson(catalog->people(1).front().cluster, "Anna"));
         }},
        {"a companion that breaks a copy",
         [&] { catalog->addCompanion(idOf("f/IMG_9295.JPG"), "x.xmp", "c1", std::nullopt, std::nullopt); }},
        {"a drive forgotten", [&] { catalog->removeVolume("B"); }},
    };
    for (const Change& change : changes) {
        change.apply();
        expectSame(change.name);
    }
}
