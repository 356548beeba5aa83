// The library model's search, filters, selection, lists, overdue drives and naming of people, over
// a real catalog file.
#include "LibraryFixture.h"

#include <QFile>

#include <functional>

namespace {

// Both moments lie well inside their year (May 2021 and July 2023), so the year filter and the
// list of years give the same answer in every time zone.
const QDateTime in2021 = QDateTime::fromSecsSinceEpoch(1'620'000'000, Qt::UTC);
const QDateTime in2023 = QDateTime::fromSecsSinceEpoch(1'690'000'000, Qt::UTC);

} // namespace

// Counts publications through `resultsChanged`, so a test can tell "one search published" from
// "two did, with the same results".
class LibrarySearch : public LibraryFixture {
protected:
    void SetUp() override {
        catalog.upsertVolume(QStringLiteral("D1"), QStringLiteral("Shelf"), 0, 0);
        catalog.upsertVolume(QStringLiteral("D2"), QStringLiteral("Offsite"), 0, 0);
        // The items differ so that each filter splits them: two photos on D1 from different years,
        // and a video on D2 that shares its year with abacus.
        apple = add(QStringLiteral("D1"), QStringLiteral("2023/apple.jpg"), MediaKind::photo, in2023,
                    {QStringLiteral("apple")});
        abacus = add(QStringLiteral("D1"), QStringLiteral("2021/abacus.jpg"), MediaKind::photo, in2021,
                     {QStringLiteral("abacus")});
        clip = add(QStringLiteral("D2"), QStringLiteral("2021/clip.mov"), MediaKind::video, in2021,
                   {QStringLiteral("beach")});
        QObject::connect(&model, &LibraryModel::resultsChanged, [this] { ++published; });
    }

    // Waits for one more publication of results than `before`.
    bool waitForResults(int before) {
        // Take `before` ahead of the call that starts the search; read later, it could already
        // include the publication being waited for.
        return waitUntil([&] { return published > before; });
    }

    qint64 apple = 0, abacus = 0, clip = 0;
    int published = 0;
};

TEST_F(LibrarySearch, KeystrokesWithoutAPauseRunOneSearchForTheLastWords) {
    // The three calls run without returning to the event loop, so the pause cannot end between
    // them.
    model.setText(QStringLiteral("a"));
    model.setText(QStringLiteral("ab"));
    model.setText(QStringLiteral("aba"));
    EXPECT_EQ(published, 0) << "nothing is searched before the pause";
    // The wait comes before settle(), which waits for the pools and for events already due, not
    // for the typing pause to pass.
    ASSERT_TRUE(waitForResults(0));
    // Gives a search for "a" or "ab", had one been started, the chance to publish and spoil the
    // count of one.
    settle();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(ids(model.results()), std::vector<qint64>{abacus});
}

TEST_F(LibrarySearch, EveryFilterAssignmentSearchesAgainAlsoWithTheValueItHolds) {
    const struct {
        const char* what;
        std::function<void(LibraryModel&)> assign;
        std::vector<qint64> expected;
    } cases[] = {
        {"kind", [](LibraryModel& m) { m.setKind(MediaKind::video); }, {clip}},
        {"drive", [](LibraryModel& m) { m.setVolumeUUID(QStringLiteral("D1")); }, {apple, abacus}},
        {"year", [](LibraryModel& m) { m.setYear(2021); }, {abacus, clip}},
        {"copies", [](LibraryModel& m) { m.setCopies(CatalogQuery::Copies::single); }, {apple, abacus, clip}},
        {"person", [](LibraryModel& m) { m.setPerson(std::nullopt); }, {apple, abacus, clip}},
    };
    for (const auto& c : cases) {
        // Filters add up, so each case starts from none: with the video kind left over, drive D1
        // would find nothing, as the only video is on D2.
        model.setKind(std::nullopt), model.setVolumeUUID(std::nullopt), model.setYear(std::nullopt);
        model.setCopies(CatalogQuery::Copies::any);
        // The resets start searches too; they must have published before `before` is read, or one
        // of them would pass for the assignment's own.
        settle();
        // The second round assigns the value already held, which must publish again rather than be
        // skipped as no change.
        for (int time = 1; time <= 2; ++time) {
            const int before = published;
            c.assign(model);
            ASSERT_TRUE(waitForResults(before)) << c.what << ", assignment " << time;
            auto found = ids(model.results());
            // Both sides are sorted because these cases are about which items are found, not their
            // order.
            std::sort(found.begin(), found.end());
            auto expected = c.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected) << c.what << ", assignment " << time;
        }
    }
}

// Two searches started in one step: only the later one may publish, whichever finishes last.
TEST_F(LibrarySearch, OnlyTheSearchStartedLastPublishes) {
    model.setKind(MediaKind::video);
    model.setKind(MediaKind::photo);
    settle();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(ids(model.results()), (std::vector<qint64>{apple, abacus}));
}

// The first refresh reads the lists before a drive is added and the second after; the first one's
// answer, arriving late, must not be published over the second one's.
TEST_F(LibrarySearch, OnlyTheRefreshStartedLastPublishes) {
    int volumeLists = 0;
    // The lambda writes to a local variable, so the refreshes have to be settled before the test
    // body ends.
    QObject::connect(&model, &LibraryModel::volumesChanged, [&] { ++volumeLists; });
    model.refresh();
    // Waits for the pool only: settle() would also run the main thread's steps and publish the
    // first answer before the second refresh starts.
    LibraryPools::reads().waitForDone(); // its answer now waits for the main thread
    catalog.upsertVolume(QStringLiteral("D3"), QStringLiteral("New"), 0, 0);
    add(QStringLiteral("D3"), QStringLiteral("new.jpg"));
    model.refresh();
    settle();
    // One signal shows that the first answer was dropped, not published and then replaced.
    EXPECT_EQ(volumeLists, 1);
    ASSERT_EQ(model.volumes().size(), 3u);
    // Three items from SetUp and the new one; the first refresh would have given 3.
    EXPECT_EQ(model.total(), 4);
}

TEST_F(LibrarySearch, ASelectionStaysOnlyWhileAmongTheResults) {
    // Publishes all three items, so that abacus is among the results when it is selected.
    model.search();
    settle();
    model.setSelection(abacus);
    model.setKind(MediaKind::photo);
    settle();
    EXPECT_EQ(model.selection(), abacus) << "still a result, at another position";
    ASSERT_TRUE(model.selected());
    EXPECT_EQ(model.selected()->relPath, QStringLiteral("2021/abacus.jpg"));

    model.setKind(MediaKind::video);
    settle();
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_EQ(model.selected(), std::nullopt);

    model.setSelection(clip);
    model.setText(QStringLiteral("nothing-matches-this"));
    // The results hold clip until the text search publishes, so this waits out the typing pause as
    // well as the search.
    ASSERT_TRUE(waitUntil([&] { return model.results().empty(); }));
    EXPECT_EQ(model.selection(), std::nullopt);
}

TEST_F(LibrarySearch, RefreshListsDrivesHoldingItemsWithLabelsYearsAndTotalThenSearches) {
    EXPECT_TRUE(model.volumes().empty());
    EXPECT_TRUE(model.years().empty());
    EXPECT_TRUE(model.people().empty());
    EXPECT_TRUE(model.driveLabels().empty());
    EXPECT_EQ(model.total(), 0);

    catalog.upsertVolume(QStringLiteral("E0"), QStringLiteral("Empty"), 0, 0);
    catalog.labelDrive(QStringLiteral("D1"), QStringLiteral("Shelf 3, box 2"));
    model.refresh();
    // Checked before any event is processed, so an answer from the background could not have
    // arrived yet.
    EXPECT_EQ(model.driveLabels(), (DriveLabels{{QStringLiteral("D1"), QStringLiteral("Shelf 3, box 2")}}))
        << "the labels are read at once";
    ASSERT_TRUE(waitForResults(0)) << "a refresh ends with a search";
    std::vector<QString> names;
    for (const CatalogVolume& volume : model.volumes())
        names.push_back(volume.name);
    // Listed by name, not in the order added: D1, "Shelf", was recorded first but comes second.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Offsite"), QStringLiteral("Shelf")}))
        << "the empty drive is left out";
    // Newest first and each year once, although two items are from 2021.
    EXPECT_EQ(model.years(), (std::vector<int>{2023, 2021}));
    EXPECT_EQ(model.total(), 3);
    EXPECT_EQ(model.results().size(), 3u);
}

TEST_F(LibrarySearch, ADriveIsOverdueOneSecondAfterHalfAYear) {
    catalog.setChecked(QStringLiteral("D1"), 0);
    model.refresh();
    settle();
    // The dates are read back from the model's own list, so the limits below are exact to the
    // second for the values it judges.
    const std::optional<CatalogVolume> checked = listed(QStringLiteral("D1"));
    const std::optional<CatalogVolume> never = listed(QStringLiteral("D2"));
    ASSERT_TRUE(checked && checked->lastChecked);
    ASSERT_TRUE(never && !never->lastChecked && never->firstArchived);
    // Both dates are moments of this test, milliseconds apart, so each drive is judged on its own.
    const auto overdue = [&](const QString& uuid, const QDateTime& now) {
        const std::vector<CatalogVolume> due = model.overdueDrives(now);
        return std::any_of(due.begin(), due.end(), [&](const CatalogVolume& v) { return v.uuid == uuid; });
    };
    // 182 days of 86,400 seconds. The limit itself is not yet overdue; one second more is.
    const qint64 halfYear = 15'724'800;
    EXPECT_FALSE(overdue(QStringLiteral("D1"), checked->lastChecked->addSecs(halfYear)))
        << "exactly half a year after the check";
    EXPECT_TRUE(overdue(QStringLiteral("D1"), checked->lastChecked->addSecs(halfYear + 1)));
    // Never checked: judged by its first archive date.
    EXPECT_FALSE(overdue(QStringLiteral("D2"), never->firstArchived->addSecs(halfYear)));
    EXPECT_TRUE(overdue(QStringLiteral("D2"), never->firstArchived->addSecs(halfYear + 1)));
    EXPECT_TRUE(model.overdueDrives().empty()) << "both were archived or checked just now";
}

TEST_F(LibrarySearch, NamingAPersonStoresTheNameAndRefreshes) {
    // Both photos get the same face vector, so they end up as one person; clip gets no face.
    for (qint64 id : {apple, abacus})
        ASSERT_TRUE(catalog.addFace(id, {1, 0, 0}, std::nullopt));
    model.refresh();
    settle();
    ASSERT_EQ(model.people().size(), 1u);
    EXPECT_EQ(model.people()[0].name, std::nullopt);

    model.name(model.people()[0], QStringLiteral("  Anna "));
    // The name shows only once the refresh has published a new list; the check for an empty list
    // guards the index.
    ASSERT_TRUE(waitUntil([&] { return !model.people().empty() && model.people()[0].name; }));
    EXPECT_EQ(model.people()[0].name, QStringLiteral("Anna"));
    // The filter takes the person's cluster, not the name, and finds both photos.
    model.setPerson(model.people()[0].cluster);
    settle();
    EXPECT_EQ(ids(model.results()), (std::vector<qint64>{apple, abacus}));
}

// Uses no fixture, since LibraryFixture opens a catalog of its own and hands it to the model.
TEST(LibraryModelStart, MakingTheModelOpensNoCatalog) {
    const QString database = Url::path(Catalog::supportDirectory()) + QStringLiteral("/Catalog.sqlite");
    if (QFile::exists(database)) GTEST_SKIP() << "an earlier test in this process opened the shared catalog";
    LibraryModel model;
    // Checked ahead of the getters below, so it judges the construction alone.
    EXPECT_FALSE(QFile::exists(database));
    EXPECT_TRUE(model.volumes().empty());
    EXPECT_EQ(model.total(), 0);
    EXPECT_EQ(model.indexing(), std::nullopt);
    EXPECT_EQ(model.job(), std::nullopt);
}
