// Resuming: which freshly scanned items take over their saved selves, and what they keep.
#include "cull/SessionStore.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

QDateTime at(qint64 unixMSecs) {
    return QDateTime::fromMSecsSinceEpoch(unixMSecs, Qt::UTC);
}

// Path, size and modification date are parameters because they make up the key that resuming
// matches on. The capture date stays fixed, and passing no modification date stands for a file
// whose date could not be read.
MediaItem scanned(const QString& path, qint64 size = 1000,
                  std::optional<QDateTime> modified = at(1'700'000'000'000)) {
    MediaItem i(QUrl::fromLocalFile(path), {}, MediaKind::photo, size, 0, std::nullopt, at(1'700'000'000'000),
                QUrl::fromLocalFile(QStringLiteral("/shoot")));
    i.fileModDate = modified;
    return i;
}

// What an earlier cull saved for the same file: analysed, flagged, rated, in a group.
MediaItem savedFrom(const MediaItem& fresh) {
    MediaItem s = fresh;
    // The copy keeps path, size and date, so it has the same match key as the fresh item. The new
    // id is what tells the tests whether the saved or the fresh item came out of a merge.
    s.id = QUuid::createUuid();
    s.analyzed = true;
    s.sharpness = 90;
    s.flag = CullFlag::pick;
    s.rating = 5;
    s.groupID = QUuid::createUuid();
    s.archivedOn = {QStringLiteral("Drive A")};
    return s;
}

std::vector<QUuid> ids(const std::vector<MediaItem>& items) {
    std::vector<QUuid> out;
    for (const auto& i : items)
        out.push_back(i.id);
    return out;
}

} // namespace

TEST(Resume, MatchKeys) {
    // The path and the size of 5 must not appear in the expected key: a library item is identified
    // by its photos id, behind a "p" where a file has its path.
    MediaItem library = scanned(QStringLiteral("/unused"), 5, std::nullopt);
    library.photosID = QStringLiteral("ABC/L0/001");
    const struct {
        const char* what;
        MediaItem item;
        QString key;
    } cases[] = {
        {"file", scanned(QStringLiteral("/shoot/a b.jpg"), 1234, at(1'700'000'000'999)),
         QStringLiteral("/shoot/a b.jpg|1234|1700000000")},
        {"dot components", scanned(QStringLiteral("/shoot/./x/../a.jpg"), 1, at(0)),
         QStringLiteral("/shoot/a.jpg|1|0")},
        {"no date", scanned(QStringLiteral("/a.jpg"), 1, std::nullopt), QStringLiteral("/a.jpg|1|0")},
        {"before 1970, cut toward zero", scanned(QStringLiteral("/a.jpg"), 1, at(-1'500)),
         QStringLiteral("/a.jpg|1|-1")},
        {"just before 1970", scanned(QStringLiteral("/a.jpg"), 1, at(-999)), QStringLiteral("/a.jpg|1|0")},
        {"library item without a date", library, QStringLiteral("p|ABC/L0/001|0")},
    };
    // Milliseconds are cut toward zero, not rounded down: -1500 gives -1 where rounding down would
    // give -2, and -999 gives 0. A missing date also counts as 0, so it looks the same as a date
    // within a second of the start of 1970.
    for (const auto& c : cases)
        EXPECT_EQ(SessionStore::matchKey(c.item), c.key) << c.what;
}

TEST(Resume, EmptyInputs) {
    const std::vector<MediaItem> fresh{scanned(QStringLiteral("/a")), scanned(QStringLiteral("/b"))};
    auto merged = SessionStore::merge(fresh, {});
    EXPECT_TRUE(merged.reused.empty());
    EXPECT_EQ(merged.needsAnalysis, fresh);
    // A saved item without a fresh counterpart is dropped: it appears in neither list, so a file
    // that has vanished does not come back through the record.
    merged = SessionStore::merge({}, {savedFrom(fresh[0])});
    EXPECT_TRUE(merged.reused.empty());
    EXPECT_TRUE(merged.needsAnalysis.empty());
}

TEST(Resume, ReusesOnlyUnchangedAnalysedItems) {
    const MediaItem base = scanned(QStringLiteral("/shoot/a.jpg"));
    const MediaItem saved = savedFrom(base);
    // The key still matches here, so this case shows that a match is not enough: without a
    // finished analysis there is nothing to reuse.
    MediaItem unanalysed = saved;
    unanalysed.analyzed = false;
    const auto with = [&](auto change) {
        MediaItem fresh = base;
        // A new id for each fresh item makes it differ from the saved one even when nothing else
        // changed.
        fresh.id = QUuid::createUuid();
        change(fresh);
        return fresh;
    };
    const struct {
        const char* what;
        MediaItem fresh;
        MediaItem saved;
        bool reused;
    } cases[] = {
        {"unchanged", with([](MediaItem&) {}), saved, true},
        {"changed within the same second",
         with([](MediaItem& f) { f.fileModDate = f.fileModDate->addMSecs(500); }), saved, true},
        {"through a trailing dot folder",
         with([](MediaItem& f) { f.url = QUrl::fromLocalFile("/shoot/./a.jpg"); }), saved, true},
        {"touched", with([](MediaItem& f) { f.fileModDate = f.fileModDate->addSecs(1); }), saved, false},
        {"resized", with([](MediaItem& f) { f.fileSize += 1; }), saved, false},
        {"moved", with([](MediaItem& f) { f.url = QUrl::fromLocalFile("/shoot/b.jpg"); }), saved, false},
        {"saved unanalysed", with([](MediaItem&) {}), unanalysed, false},
    };
    for (const auto& c : cases) {
        const auto merged = SessionStore::merge({c.fresh}, {c.saved});
        // The fresh item must land in exactly one of the two lists, which also makes the indexing
        // below valid. Adding 500 ms to 1700000000000 keeps the second at 1700000000 and so the
        // key, while adding a whole second changes it.
        ASSERT_EQ(merged.reused.size() + merged.needsAnalysis.size(), 1u) << c.what;
        EXPECT_EQ(merged.reused.size(), c.reused ? 1u : 0u) << c.what;
        if (c.reused) {
            EXPECT_EQ(merged.reused[0].id, c.saved.id) << c.what;
            EXPECT_EQ(merged.reused[0].flag, CullFlag::pick) << c.what;
        } else {
            EXPECT_EQ(merged.needsAnalysis[0], c.fresh) << c.what; // unflagged, its own identity
        }
    }
}

TEST(Resume, FreshScanUpdatesCompanionsAndCloudState) {
    const MediaItem base = scanned(QStringLiteral("/shoot/a.jpg"));
    MediaItem saved = savedFrom(base);
    MediaItem fresh = base;
    // None of these four fields is part of the key, so the item still matches, and their fresh
    // values replace the saved ones.
    fresh.companions = {QUrl::fromLocalFile(QStringLiteral("/shoot/a.xmp"))};
    fresh.companionSize = 321;
    fresh.sourceRoot = QUrl::fromLocalFile(QStringLiteral("/elsewhere"));
    fresh.isCloudOnly = true;

    const auto merged = SessionStore::merge({fresh}, {saved});
    ASSERT_EQ(merged.reused.size(), 1u);
    // Comparing the whole item proves that everything else, such as id, flag, rating and group,
    // comes from the saved side.
    MediaItem expected = saved;
    expected.companions = fresh.companions;
    expected.companionSize = 321;
    expected.sourceRoot = fresh.sourceRoot;
    expected.isCloudOnly = true;
    EXPECT_EQ(merged.reused[0], expected);
}

TEST(Resume, ItemAnalysedWhileCloudOnlyIsAnalysedAgainOnceLocal) {
    const MediaItem base = scanned(QStringLiteral("/shoot/cloud.jpg"));
    MediaItem saved = savedFrom(base);
    // The cloud state is not part of the match key, so merging has to compare it separately. Only
    // one combination forces a new analysis: saved as cloud only and now local. A saved local item
    // that is now cloud only is still reused, as the test above shows.
    saved.isCloudOnly = true;
    MediaItem stillInCloud = base;
    stillInCloud.isCloudOnly = true;

    auto merged = SessionStore::merge({base}, {saved});
    EXPECT_TRUE(merged.reused.empty());
    ASSERT_EQ(merged.needsAnalysis.size(), 1u);
    EXPECT_EQ(merged.needsAnalysis[0].id, base.id);

    merged = SessionStore::merge({stillInCloud}, {saved});
    ASSERT_EQ(merged.reused.size(), 1u);
    EXPECT_EQ(merged.reused[0].id, saved.id);
}

TEST(Resume, EachSavedItemIsUsedOnce) {
    const MediaItem first = scanned(QStringLiteral("/shoot/a.jpg"));
    MediaItem twin = first;
    twin.id = QUuid::createUuid();
    const MediaItem other = scanned(QStringLiteral("/shoot/b.jpg"));
    MediaItem earlierSave = savedFrom(first);
    const MediaItem laterSave = savedFrom(first); // same match key: the later one wins

    // The fresh item first takes the later save. Its twin has the same key but finds that save
    // used, and must not fall back to the earlier one. The items left for analysis keep the order
    // of the scan.
    const auto merged = SessionStore::merge({first, other, twin}, {earlierSave, laterSave});
    EXPECT_EQ(ids(merged.reused), (std::vector<QUuid>{laterSave.id}));
    EXPECT_EQ(ids(merged.needsAnalysis), (std::vector<QUuid>{other.id, twin.id}));
    // Three distinct ids across both lists show that no identity was handed out twice.
    QSet<QUuid> all;
    for (const auto& list : {merged.reused, merged.needsAnalysis})
        for (const auto& i : list)
            all.insert(i.id);
    EXPECT_EQ(all.size(), 3);
}

// A saved cull is a file anyone can edit: a saved item that reaches a fresh file only through
// another scheme or a ".." matches nothing, and one that matches takes where it is and what it is
// called from the scan, never from the record.
TEST(Resume, ACraftedSavedItemNeverRedirectsAFreshOne) {
    const MediaItem fresh = scanned(QStringLiteral("/shoot/a.jpg"));
    const struct {
        const char* what;
        QUrl url;
    } crafted[] = {
        {"another scheme", QUrl(QStringLiteral("http://x/shoot/a.jpg"))},
        {"through a link and ..", QUrl::fromLocalFile(QStringLiteral("/shoot/link/../a.jpg"))},
        {"a dot component", QUrl::fromLocalFile(QStringLiteral("/shoot/./a.jpg"))},
        {"a relative path", QUrl(QStringLiteral("shoot/a.jpg"))},
    };
    // Size and date still agree, so the URL alone decides. A fresh path with a dot component
    // matches a tidy saved one in the test further up, but not the other way round: tidying
    // "/shoot/link/../a.jpg" would give the fresh path, although on disk the link may lead to
    // another folder.
    for (const auto& c : crafted) {
        MediaItem saved = savedFrom(fresh);
        saved.url = c.url;
        const auto merged = SessionStore::merge({fresh}, {saved});
        EXPECT_TRUE(merged.reused.empty()) << c.what;
        EXPECT_EQ(merged.needsAnalysis, std::vector<MediaItem>{fresh}) << c.what;
    }

    MediaItem renamed = savedFrom(fresh);
    // The name is not part of the key, so the record still matches and its flag is kept, while the
    // altered name gives way to the scanned one.
    renamed.name = QStringLiteral("someone else's.jpg");
    const auto merged = SessionStore::merge({fresh}, {renamed});
    ASSERT_EQ(merged.reused.size(), 1u);
    EXPECT_EQ(merged.reused[0].url, fresh.url);
    EXPECT_EQ(merged.reused[0].name, fresh.name);
    EXPECT_EQ(merged.reused[0].flag, CullFlag::pick);
}
