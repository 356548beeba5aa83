// Faces grouped into people: clustering by distance, cluster numbers, naming and merging; scripted
// embeddings for the rules, the real face models for one end-to-end check.
#include "CatalogFixture.h"
#include "support/Portraits.h"

#include "analysis/Faces.h"
#include "platform/vision/FaceEmbedder.h"

#include <cmath>
#include <numbers>

namespace {

// A face embedding `distance` away from (1, 0, 0) along the second axis.
std::vector<float> near(float distance) {
    return {1, distance, 0};
}

const std::vector<float> east = {1, 0, 0};
const std::vector<float> north = {0, 1, 0};
const std::vector<float> up = {0, 0, 1};
const std::vector<float> west = {-1, 0, 0};

} // namespace

class CatalogFacesTest : public CatalogTest {
protected:
    // An empty catalog again, with no centroids in memory.
    void restart() {
        raw.exec(QStringLiteral(
            "DELETE FROM faces; DELETE FROM people; DELETE FROM assets; DELETE FROM assets_fts;"));
        reopen();
    }
    qint64 asset(const QString& relPath) { return catalog->insert(photo(QStringLiteral("V1"), relPath)); }
    // The cluster of every face, in the order the faces were added.
    QStringList clusters() {
        QStringList list;
        for (const QStringList& row : raw.rows(QStringLiteral("SELECT cluster FROM faces ORDER BY id")))
            list.append(row.value(0));
        return list;
    }
    QString peopleOf(qint64 id) {
        return raw.value(QStringLiteral("SELECT people FROM assets WHERE id=%1").arg(id));
    }
    QString searchPeople(const QString& word) {
        return raw.value(
            QStringLiteral("SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'people:%1'").arg(word));
    }
};

TEST_F(CatalogFacesTest, AFaceJoinsTheNearestClusterStrictlyWithinTheThreshold) {
    const struct {
        const char* name;
        std::vector<std::vector<float>> faces;
        QStringList clusters;
    } cases[] = {
        {"0.41 away joins", {east, near(0.41f)}, {"1", "1"}},
        {"exactly 0.42 away starts a new cluster", {east, near(0.42f)}, {"1", "2"}},
        {"another length never joins", {east, {1, 0}}, {"1", "2"}},
        {"the nearest of two candidates wins", {east, {0.8f, 0.6f, 0}, {0.94f, 0.33f, 0}}, {"1", "2", "2"}},
        {"a joined cluster moves towards its new face",
         {east, near(0.4f), {0.95f, 0.45f, 0}},
         {"1", "1", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const qint64 id = asset(QStringLiteral("a.jpg"));
        for (const auto& face : c.faces)
            catalog->addFace(id, face, std::nullopt);
        EXPECT_EQ(clusters(), c.clusters);
    }
}

TEST_F(CatalogFacesTest, AClusterMovesByItsShareOfTheFacesInIt) {
    // Three faces at east, then one 23 degrees off joins: with 4 faces the centroid turns by about
    // 6 degrees. A probe at 33 degrees is then too far to join; had the cluster been counted as
    // fewer faces, its centroid would have turned further and taken the probe in.
    const float degree = float(std::numbers::pi / 180);
    const std::vector<float> joining = {std::cos(23 * degree), std::sin(23 * degree), 0};
    const std::vector<float> probe = {std::cos(33 * degree), std::sin(33 * degree), 0};
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "counted from the table" : "counted in memory");
        restart();
        const qint64 id = asset(QStringLiteral("a.jpg"));
        for (int i = 0; i < 3; ++i)
            catalog->addFace(id, east, std::nullopt);
        if (reopened) reopen();
        catalog->addFace(id, joining, std::nullopt);
        catalog->addFace(id, probe, std::nullopt);
        EXPECT_EQ(clusters(), (QStringList{"1", "1", "1", "1", "2"}));
        EXPECT_EQ(catalog->people(1).front().faceCount, 4);
    }
}

TEST_F(CatalogFacesTest, NewClustersNeverTakeTheNumberOfANamedClusterWithoutFaces) {
    for (bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "after a reopen" : "in the same session");
        restart();
        const qint64 kept = asset(QStringLiteral("kept.jpg"));
        const qint64 replaced = asset(QStringLiteral("replaced.jpg"));
        catalog->addFace(kept, east, std::nullopt);
        catalog->addFace(replaced, north, std::nullopt);
        catalog->namePerson(2, QStringLiteral("Ada"));
        ASSERT_EQ(peopleOf(replaced), QStringLiteral("Ada"));

        // Replacing the asset row takes its faces; cluster 2 keeps its name but has no faces.
        const qint64 again = asset(QStringLiteral("replaced.jpg"));
        if (reopened) reopen();
        catalog->addFace(again, west, std::nullopt);
        EXPECT_EQ(clusters(), (QStringList{"1", "3"}));
        EXPECT_EQ(peopleOf(again), QString());
        const auto people = catalog->people(1);
        ASSERT_EQ(people.size(), 2u);
        EXPECT_FALSE(people[0].name);
        EXPECT_FALSE(people[1].name);
    }
}

TEST_F(CatalogFacesTest, AFaceIsNotFiledWhenItsClusterCannotBeToldApart) {
    const qint64 id = asset(QStringLiteral("a.jpg"));
    ASSERT_TRUE(catalog->addFace(id, east, std::nullopt));
    raw.exec(QStringLiteral("ALTER TABLE people RENAME TO people_away"));
    // Far from cluster 1 a face needs a new number; near it, whether cluster 1 bears a name. Neither
    // can be read.
    EXPECT_FALSE(catalog->addFace(id, west, std::nullopt));
    EXPECT_FALSE(catalog->addFace(id, near(0.1f), std::nullopt));
    EXPECT_EQ(clusters(), (QStringList{"1"}));
}

TEST_F(CatalogFacesTest, AFaceThatIsNotRecordedMovesNoCentroid) {
    const qint64 id = asset(QStringLiteral("a.jpg"));
    ASSERT_TRUE(catalog->addFace(id, east, std::nullopt));
    raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON faces BEGIN SELECT RAISE(ABORT, "
                            "'refused'); END"));
    EXPECT_FALSE(catalog->addFace(id, near(0.1f), std::nullopt));
    raw.exec(QStringLiteral("DROP TRIGGER refuse"));
    // 0.40 away on the other side joins the untouched centroid (east); pulled towards the refused
    // face it would be 0.45 away and start a cluster of its own.
    ASSERT_TRUE(catalog->addFace(id, near(-0.40f), std::nullopt));
    EXPECT_EQ(clusters(), (QStringList{"1", "1"}));
}

TEST_F(CatalogFacesTest, NamingListsAndMergesPeople) {
    const qint64 a = asset(QStringLiteral("a.jpg"));
    const qint64 b = asset(QStringLiteral("b.jpg"));
    const qint64 c = asset(QStringLiteral("c.jpg"));
    const qint64 d = asset(QStringLiteral("d.jpg"));
    catalog->addFace(a, east, QStringLiteral("Faces/face-b-1.jpg"));
    catalog->addFace(b, east, QStringLiteral("Faces/face-a-0.jpg"));
    catalog->addFace(b, east, std::nullopt);
    catalog->addFace(c, north, std::nullopt);
    catalog->addFace(d, up, QStringLiteral("Faces/face-d-0.jpg"));
    ASSERT_EQ(clusters(), (QStringList{"1", "1", "1", "2", "3"}));

    // Unnamed clusters of one face are left out; the thumbnail is the least name, NULLs aside.
    EXPECT_EQ(catalog->people(2),
              (std::vector<CatalogPerson>{{1, std::nullopt, 3, 2, "Faces/face-a-0.jpg"}}));

    catalog->namePerson(2, QStringLiteral("  Ada\n"));
    EXPECT_EQ(catalog->people(2),
              (std::vector<CatalogPerson>{{2, "Ada", 1, 1, std::nullopt},
                                          {1, std::nullopt, 3, 2, "Faces/face-a-0.jpg"}}));
    EXPECT_EQ(peopleOf(c), QStringLiteral("Ada"));
    EXPECT_EQ(searchPeople(QStringLiteral("ada")), QString::number(c));
    EXPECT_EQ(peopleOf(a), QString()); // unnamed clusters give no text

    // The name in other letter case merges cluster 1 into 2, which takes the name as just typed.
    catalog->namePerson(1, QStringLiteral("ADA"));
    EXPECT_EQ(clusters(), (QStringList{"2", "2", "2", "2", "3"}));
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT cluster, name FROM people")),
              (std::vector<QStringList>{{"2", "ADA"}}));
    for (qint64 id : {a, b, c})
        EXPECT_EQ(peopleOf(id), QStringLiteral("ADA"));
    EXPECT_EQ(peopleOf(d), QString());

    // The merged centroid is recomputed: a face between east and north now joins it, and names its
    // asset at once.
    catalog->addFace(d, {0.9f, 0.4359f, 0}, std::nullopt);
    EXPECT_EQ(clusters().last(), QStringLiteral("2"));
    EXPECT_EQ(peopleOf(d), QStringLiteral("ADA"));
    EXPECT_EQ(searchPeople(QStringLiteral("ada")).isEmpty(), false);

    // Its own name in another case renames without merging; blanks remove the name.
    catalog->namePerson(2, QStringLiteral("Ada"));
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT cluster, name FROM people")),
              (std::vector<QStringList>{{"2", "Ada"}}));
    catalog->namePerson(2, QStringLiteral(" \t\n"));
    EXPECT_TRUE(raw.rows(QStringLiteral("SELECT * FROM people")).empty());
    EXPECT_EQ(clusters(), (QStringList{"2", "2", "2", "2", "3", "2"}));
    for (qint64 id : {a, b, c, d})
        EXPECT_EQ(peopleOf(id), QString());
    EXPECT_EQ(searchPeople(QStringLiteral("ada")), QStringLiteral("none"));
}

TEST_F(CatalogFacesTest, NamesEqualButForCaseOutsideAsciiAreListedOnce) {
    const qint64 id = asset(QStringLiteral("a.jpg"));
    for (const auto& face : {east, east, north})
        catalog->addFace(id, face, std::nullopt);
    catalog->namePerson(2, QStringLiteral("élodie"));
    catalog->namePerson(1, QStringLiteral("Élodie")); // not folded by the lookup: no merge
    EXPECT_EQ(clusters(), (QStringList{"1", "1", "2"}));
    EXPECT_EQ(catalog->people(2), (std::vector<CatalogPerson>{{1, "Élodie", 2, 1, std::nullopt}}));
    const QStringList names = peopleOf(id).split(QStringLiteral(", "));
    EXPECT_TRUE(names.size() == 2 && names.contains(QStringLiteral("Élodie")) &&
                names.contains(QStringLiteral("élodie")))
        << peopleOf(id).toStdString();
}

TEST_F(CatalogFacesTest, RealFacesOfOnePersonInTwoPicturesFormOneCluster) {
    const QImage first = portrait(1, 1200);
    const QImage second = portrait(3, 1200);
    REQUIRE_PORTRAIT(first);
    if (!NetFaceEmbedder::available())
        GTEST_SKIP() << "face-api model not installed: run scripts/install-deps";
    std::vector<qint64> ids;
    for (const auto& [picture, key] :
         {std::pair{first, QStringLiteral("one")}, std::pair{second, QStringLiteral("three")}}) {
        const qint64 id = ids.emplace_back(asset(key + QStringLiteral(".jpg")));
        const auto faces = Faces::find(picture, catalog->previewsDirectory(), key);
        ASSERT_GE(faces.size(), 3u);
        for (const Faces::Found& face : faces)
            catalog->addFace(id, face.embedding, face.thumb);
    }
    // The woman in both pictures shares a cluster; the different people of the first picture each
    // have their own.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM (SELECT cluster FROM faces GROUP BY cluster "
                                       "HAVING COUNT(DISTINCT asset_id) = 2)"))
                  .toInt(),
              1);
    EXPECT_EQ(
        raw.value(QStringLiteral("SELECT COUNT(DISTINCT cluster) = COUNT(*) FROM faces WHERE asset_id=%1")
                      .arg(ids[0])),
        QStringLiteral("1"));
}
