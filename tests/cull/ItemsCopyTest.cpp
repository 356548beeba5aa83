// Handing the cull's items to background work as an earlier copy plus what changed since, and the
// saves that are built that way.
#include "cull/ItemsCopy.h"
#include "cull/SessionRun.h"

#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace SessionRun;

namespace {

// All fields are fixed except what the name sets, so a difference found later comes from the
// change a case makes and not from the clock.
MediaItem itemNamed(const QString& name) {
    MediaItem item(QUrl::fromLocalFile(QStringLiteral("/shoot/") + name), {}, MediaKind::photo, 1000, 0,
                   std::nullopt, QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC), std::nullopt);
    item.analyzed = true;
    return item;
}

// The saved record's item called `name`, or nothing.
std::optional<MediaItem> savedItem(const QString& key, const QString& name) {
    // The record is loaded again on each call, so the checks see what was stored and not what the
    // session holds in memory. A record that fails to load gives the same empty result as a
    // missing item, so callers assert first where they need a value.
    const auto loaded = SessionStore::load(key);
    if (!loaded) return std::nullopt;
    for (const MediaItem& item : loaded->saved.items)
        if (nameOf(item) == name) return item;
    return std::nullopt;
}

} // namespace

TEST(ItemsCopy, CopiesOnlyWhatChangedAndRefusesAnotherLayout) {
    const std::vector<MediaItem> was{itemNamed("a.jpg"), itemNamed("b.jpg"), itemNamed("c.jpg")};
    // The base is shared and const, so several copies can build on it without one of them altering
    // it for the others.
    const auto base = std::make_shared<const std::vector<MediaItem>>(was);

    struct Case {
        const char* what;
        std::function<void(std::vector<MediaItem>&)> change;
        // These are positions in the base in ascending order. An empty list is a valid copy with
        // no changes, whereas nothing means the base cannot be used, because items at the same
        // position are no longer the same ones or the count differs.
        std::optional<std::vector<size_t>> changed; // nothing: no copy on this base
    };
    const std::vector<Case> cases{
        {"unchanged", [](auto&) {}, std::vector<size_t>{}},
        {"review and drive answers",
         [](auto& items) {
             items[0].flag = CullFlag::pick;
             items[1].rating = 4;
             items[2].archivedOn = {"Shelf"};
         },
         std::vector<size_t>{0, 1, 2}},
        {"a hash found", [](auto& items) { items[1].contentHash = QString(64, 'a'); },
         std::vector<size_t>{1}},
        {"reordered", [](auto& items) { std::swap(items[0], items[2]); }, std::nullopt},
        {"one fewer", [](auto& items) { items.pop_back(); }, std::nullopt},
    };
    for (const Case& test : cases) {
        // Starting from a copy of the original keeps each item's identity. Building the items anew
        // could make them look like different items in the same places.
        std::vector<MediaItem> now = was;
        test.change(now);
        const auto copy = ItemsCopy::since(base, now);
        ASSERT_EQ(copy.has_value(), test.changed.has_value()) << test.what;
        if (!copy) continue;
        std::vector<size_t> positions;
        // Comparing positions shows that no unchanged item is carried along. With just a hash set
        // on b.jpg the list must be 1 alone.
        for (const auto& [position, item] : copy->changed)
            positions.push_back(position);
        EXPECT_EQ(positions, *test.changed) << test.what;
        // Putting the changes over the base must give back the whole list, including items that
        // were never copied again.
        EXPECT_EQ(copy->make(), now) << test.what;
    }
}

// Saves after review build on the copy made at install; an install without a copy of its own (a
// regroup) makes one, and later saves build on that. Every save holds every change made so far.
TEST(ItemsCopy, SavesHoldEveryChangeAcrossInstalls) {
    TempFolder shoot;
    for (int i = 1; i <= 3; ++i)
        GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("IMG_%1.JPG").arg(i)), QSize(160, 120), i);
    CullSession session;
    ASSERT_TRUE(openToReady(session, shoot.path()));
    const QString key = *session.sessionKey();
    // Ids are looked up by name in the live items at the time of each call, so the test does not
    // depend on the order a regroup leaves. An unknown name gives a null id.
    const auto idOf = [&](const QString& name) {
        for (const MediaItem& item : session.items())
            if (nameOf(item) == name) return item.id;
        return QUuid();
    };

    session.setFlag(CullFlag::pick, std::vector<QUuid>{idOf("IMG_1.JPG")});
    session.saveNow();
    // The save is built in the background, so the record is read only after draining; without this
    // the check could run before the save has landed.
    drain();
    ASSERT_TRUE(savedItem(key, "IMG_1.JPG"));
    EXPECT_EQ(savedItem(key, "IMG_1.JPG")->flag, CullFlag::pick);

    session.regroup();
    session.setFlag(CullFlag::reject, std::vector<QUuid>{idOf("IMG_2.JPG")});
    session.saveNow();
    // The second save is requested without draining after the first. The record read below must
    // hold both flags, whichever stage the first save had reached.
    session.setFlag(CullFlag::pick, std::vector<QUuid>{idOf("IMG_3.JPG")});
    session.saveNow();
    drain();
    const auto loaded = SessionStore::load(key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->saved.items.size(), 3u);
    // This flag was changed and saved before the regroup, so it shows that the new base carries
    // earlier changes over and does not start from the state at opening.
    EXPECT_EQ(savedItem(key, "IMG_1.JPG")->flag, CullFlag::pick);
    EXPECT_EQ(savedItem(key, "IMG_2.JPG")->flag, CullFlag::reject);
    EXPECT_EQ(savedItem(key, "IMG_3.JPG")->flag, CullFlag::pick);
    for (const MediaItem& item : session.items())
        EXPECT_EQ(savedItem(key, nameOf(item))->groupID, item.groupID) << "the regroup's groups are saved";
    session.close();
    drain();
}
