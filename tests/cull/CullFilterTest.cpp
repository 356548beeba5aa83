// The cull grid's filters: their names, which items each admits, the counts and the visible order.
#include "cull/VisibleList.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Failure messages name the filter rather than its number.
void PrintTo(CullFilter filter, std::ostream* out) {
    *out << CullFilters::rawValue(filter).toStdString();
}

namespace {

// The capture of size and time is fixed by the arguments, with one timestamp for all items, so
// tests differ only in what they set themselves.
MediaItem item(const char* name, qint64 fileSize = 100, qint64 companionSize = 0,
               MediaKind kind = MediaKind::photo) {
    return MediaItem(QUrl::fromLocalFile(QStringLiteral("/shoot/") + QString::fromUtf8(name)), {}, kind,
                     fileSize, companionSize, std::nullopt,
                     QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt);
}

// Links both ways: the group lists its members and each member gets the group's id. It writes
// through the pointers, so call it before the items are copied into a Cull, or the copies will
// lack the group id. The group has no best.
MediaGroup groupOf(GroupKind kind, std::vector<MediaItem*> members) {
    MediaGroup group{QUuid::createUuid(), kind, {}, std::nullopt};
    for (MediaItem* member : members) {
        group.memberIDs.push_back(member->id);
        member->groupID = group.id;
    }
    return group;
}

// The session's bookkeeping for `items`: positions in list order, display order as given.
struct Cull {
    std::vector<MediaItem> items;
    CullGroups groups;
    CullIndex index;
    std::vector<QUuid> ordered;

    // Takes copies, so later changes must go through the Cull's own items. The index is filled
    // once from list positions: flags and the display order may be changed afterwards, but adding,
    // removing or moving items would leave the index stale.
    explicit Cull(std::vector<MediaItem> list, std::vector<MediaGroup> groupList = {})
        : items(std::move(list)) {
        for (const MediaGroup& group : groupList)
            groups.insert(group.id, group);
        for (size_t i = 0; i < items.size(); ++i) {
            index.insert(items[i].id, qsizetype(i));
            ordered.push_back(items[i].id);
        }
    }
    // Computes everything afresh from the current fields. A list obtained earlier does not follow
    // later changes, so build again after an edit.
    VisibleList build(CullFilter filter) const {
        return VisibleList::build(items, groups, index, ordered, filter);
    }
};

} // namespace

TEST(CullFilter, NamesLabelsAndSymbolsInBarOrder) {
    const struct {
        CullFilter filter;
        const char* raw;
        const char* label;
        const char* symbol;
    } table[] = {
        {CullFilter::all, "all", "All", "square.grid.3x3"},
        {CullFilter::groups, "groups", "Bursts & Similar", "square.stack.3d.up"},
        {CullFilter::duplicates, "duplicates", "Duplicates", "doc.on.doc"},
        {CullFilter::resized, "resized", "Resized copies", "arrow.down.right.and.arrow.up.left"},
        {CullFilter::blurry, "blurry", "Blurry", "aqi.medium"},
        {CullFilter::eyesClosed, "eyesClosed", "Eyes closed", "eye.slash"},
        {CullFilter::exposure, "exposure", "Exposure", "sun.max"},
        {CullFilter::screenshots, "screenshots", "Screenshots", "rectangle.dashed"},
        {CullFilter::junk, "junk", "Junk", "tray.full"},
        {CullFilter::videos, "videos", "Videos", "video"},
        {CullFilter::clips, "clips", "Accidental clips", "video.badge.exclamationmark"},
        {CullFilter::largeVideos, "largeVideos", "Big videos", "externaldrive.fill"},
        {CullFilter::cloudOnly, "cloudOnly", "In iCloud only", "icloud"},
        {CullFilter::backedUp, "backedUp", "Already on a drive", "externaldrive.badge.checkmark"},
        {CullFilter::unreviewed, "unreviewed", "Unreviewed", "circle.dashed"},
        {CullFilter::picks, "picks", "Keepers", "checkmark.circle"},
        {CullFilter::rejects, "rejects", "Rejects", "xmark.circle"},
    };
    // Stops here if a filter was added without a row, before the loop indexes both tables with the
    // same position.
    ASSERT_EQ(std::size(table), std::size(CullFilters::allCases));
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(CullFilters::allCases[i], row.filter);
        EXPECT_EQ(CullFilters::rawValue(row.filter), QString::fromUtf8(row.raw));
        EXPECT_EQ(CullFilters::id(row.filter), QString::fromUtf8(row.raw));
        EXPECT_EQ(CullFilters::label(row.filter), QString::fromUtf8(row.label));
        EXPECT_EQ(CullFilters::symbol(row.filter), QString::fromUtf8(row.symbol));
        EXPECT_EQ(CullFilters::fromRawValue(QString::fromUtf8(row.raw)), row.filter);
    }
    // Raw values must match exactly: capitals and a trailing space count, and "keepers" fails
    // because it resembles the label of picks, whose raw value is "picks".
    for (const char* unknown : {"", "All", "eyesclosed", "keepers", "all "})
        EXPECT_EQ(CullFilters::fromRawValue(QString::fromUtf8(unknown)), std::nullopt) << unknown;
}

// Each row is one item; the filters it must be counted under, and nothing else.
TEST(CullFilter, CountsEachItemUnderExactlyTheFiltersThatAdmitIt) {
    using F = CullFilter;
    // The set is built while the lambda is created, because the array behind an initializer list
    // does not outlive the call. Capturing the list itself would leave it dangling by the time the
    // row runs. Applying it replaces all issues of the item.
    const auto issues = [](std::initializer_list<qint64> bits) {
        return [set = MediaIssues::of(bits)](MediaItem& i) { i.issues = set; };
    };
    const auto flag = [](CullFlag f) { return [f](MediaItem& i) { i.flag = f; }; };
    const struct {
        const char* what;
        // Empty for rows that need no change; calling an empty function would throw, hence the
        // check in the loop.
        std::function<void(MediaItem&)> set;
        std::optional<GroupKind> group; // the item is the one member of a group of this kind
        // Complete, not a minimum: a filter missing here must not admit the item. An item without
        // a flag is also unreviewed, while a pick or reject leaves that filter.
        std::vector<F> expected;
    } cases[] = {
        {"plain", {}, std::nullopt, {F::all, F::unreviewed}},
        {"burst member", {}, GroupKind::burst, {F::all, F::groups, F::unreviewed}},
        {"similar member", {}, GroupKind::similar, {F::all, F::groups, F::unreviewed}},
        {"exact duplicate", {}, GroupKind::exactDuplicate, {F::all, F::duplicates, F::unreviewed}},
        {"same picture", {}, GroupKind::sameImage, {F::all, F::duplicates, F::unreviewed}},
        {"resized copy", {}, GroupKind::resized, {F::all, F::resized, F::unreviewed}},
        {"group id the cull does not hold",
         [](MediaItem& i) { i.groupID = QUuid::createUuid(); },
         std::nullopt,
         {F::all, F::unreviewed}},
        {"blurry and softer than best",
         issues({MediaIssues::blurry, MediaIssues::softerThanBest}),
         std::nullopt,
         {F::all, F::blurry, F::unreviewed}},
        {"softer than best only",
         issues({MediaIssues::softerThanBest}),
         std::nullopt,
         {F::all, F::blurry, F::unreviewed}},
        {"dark and overexposed",
         issues({MediaIssues::dark, MediaIssues::overexposed}),
         std::nullopt,
         {F::all, F::exposure, F::unreviewed}},
        {"overexposed",
         issues({MediaIssues::overexposed}),
         std::nullopt,
         {F::all, F::exposure, F::unreviewed}},
        {"eyes closed",
         issues({MediaIssues::eyesClosed}),
         std::nullopt,
         {F::all, F::eyesClosed, F::unreviewed}},
        {"screenshot",
         issues({MediaIssues::screenshot}),
         std::nullopt,
         {F::all, F::screenshots, F::unreviewed}},
        {"junk", issues({MediaIssues::junk}), std::nullopt, {F::all, F::junk, F::unreviewed}},
        {"cloud only", issues({MediaIssues::cloudOnly}), std::nullopt, {F::all, F::cloudOnly, F::unreviewed}},
        {"issues no filter shows",
         issues({MediaIssues::nearDuplicate, MediaIssues::burst, MediaIssues::exactDuplicate}),
         std::nullopt,
         {F::all, F::unreviewed}},
        {"big accidental video clip",
         [](MediaItem& i) {
             // The videos filter goes by the kind, whereas clips and big videos go by the issues.
             // The next row shows the difference: a photo with the large-video issue counts as a
             // big video but not as a video.
             i.kind = MediaKind::video;
             i.issues = MediaIssues::of({MediaIssues::accidentalClip, MediaIssues::largeVideo});
         },
         std::nullopt,
         {F::all, F::videos, F::clips, F::largeVideos, F::unreviewed}},
        {"large-video issue on a photo",
         issues({MediaIssues::largeVideo}),
         std::nullopt,
         {F::all, F::largeVideos, F::unreviewed}},
        {"on a drive",
         [](MediaItem& i) { i.archivedOn = {QStringLiteral("Drive")}; },
         std::nullopt,
         {F::all, F::backedUp, F::unreviewed}},
        {"pick", flag(CullFlag::pick), std::nullopt, {F::all, F::picks}},
        {"reject", flag(CullFlag::reject), std::nullopt, {F::all, F::rejects}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MediaItem subject = item("a.jpg");
        if (c.set) c.set(subject);
        std::vector<MediaGroup> groups;
        // Must run after the row's change and before the Cull copies the subject, since it writes
        // the group id into the subject.
        if (c.group) groups.push_back(groupOf(*c.group, {&subject}));
        const Cull cull({subject}, groups);
        // Filters that admit nothing have no key at all. The comparison is exact, so an entry of
        // zero would fail as much as a wrong count.
        CullCounts expected;
        for (F filter : c.expected)
            expected[filter] = 1;
        EXPECT_EQ(cull.build(F::all).counts, expected);
        // The single-item check and the built list must agree for every filter, otherwise a count
        // could promise items the grid does not show.
        for (F filter : CullFilters::allCases) {
            const bool admitted = expected.count(filter) > 0;
            EXPECT_EQ(CullFilters::matches(subject, filter, cull.groups), admitted)
                << CullFilters::rawValue(filter).toStdString();
            EXPECT_EQ(cull.build(filter).visible,
                      admitted ? std::vector<QUuid>{subject.id} : std::vector<QUuid>{})
                << CullFilters::rawValue(filter).toStdString();
        }
    }
}

// Even the filter for all items has no entry in an empty cull, so whoever reads the counts has to
// take a missing key as zero.
TEST(CullFilter, EmptyCullHasNoCountsNoBytesAndNothingVisible) {
    const Cull cull({});
    for (CullFilter filter : CullFilters::allCases) {
        const VisibleList list = cull.build(filter);
        EXPECT_TRUE(list.counts.empty());
        EXPECT_EQ(list.rejectBytes, 0);
        EXPECT_EQ(list.keeperBytes, 0);
        EXPECT_TRUE(list.visible.empty());
    }
}

// Companion bytes are included, and unreviewed items count with the keepers: 1,000 + 20 + 300 + 4
// = 1,324. The rejected file is larger than 32 bits can hold, so a narrower sum would overflow.
TEST(CullFilter, BytesSplitBetweenRejectsAndEveryOtherItem) {
    MediaItem unreviewed = item("a.jpg", 1'000, 20);
    MediaItem pick = item("b.jpg", 300, 4);
    pick.flag = CullFlag::pick;
    MediaItem reject = item("c.jpg", 50'000'000'000, 7);
    reject.flag = CullFlag::reject;
    Cull cull({unreviewed, pick, reject});
    VisibleList list = cull.build(CullFilter::all);
    EXPECT_EQ(list.keeperBytes, 1'324);
    EXPECT_EQ(list.rejectBytes, 50'000'000'007);
    EXPECT_EQ(list.counts.at(CullFilter::all), 3);

    // Rejecting the first item moves its 1,020 bytes across: 304 remain with the keepers and the
    // rejects grow to 50,000,001,027. The edit goes to the Cull's copy, not the local variable.
    cull.items[0].flag = CullFlag::reject;
    list = cull.build(CullFilter::all);
    EXPECT_EQ(list.keeperBytes, 304);
    EXPECT_EQ(list.rejectBytes, 50'000'001'027);
}

TEST(CullFilter, VisibleFollowsDisplayOrderNotItemOrder) {
    MediaItem a = item("a.jpg"), b = item("b.jpg"), c = item("c.jpg");
    b.flag = CullFlag::pick;
    Cull cull({a, b, c});
    // The reverse of the item order, so a list built by walking the items would come out wrong.
    // Filtering then only leaves out b and keeps c before a.
    cull.ordered = {c.id, b.id, a.id};
    EXPECT_EQ(cull.build(CullFilter::all).visible, (std::vector<QUuid>{c.id, b.id, a.id}));
    EXPECT_EQ(cull.build(CullFilter::unreviewed).visible, (std::vector<QUuid>{c.id, a.id}));
}

// The display order may name an item the cull no longer holds. Such an id has no position to look
// up and must be skipped, wherever it stands and however often.
TEST(CullFilter, DisplayOrderIdWithoutIndexEntryIsNeverVisible) {
    MediaItem a = item("a.jpg"), gone = item("gone.mov", 900, 0, MediaKind::video);
    // Given the issue so that the size-ordered big videos view would have a reason to show it too,
    // if it were looked up.
    gone.issues = MediaIssues::of({MediaIssues::largeVideo});
    Cull cull({a});
    cull.ordered = {gone.id, a.id, gone.id};
    for (CullFilter filter : CullFilters::allCases)
        for (const QUuid& id : cull.build(filter).visible)
            EXPECT_NE(id, gone.id) << CullFilters::rawValue(filter).toStdString();
    EXPECT_EQ(cull.build(CullFilter::all).visible, std::vector<QUuid>{a.id});
}

// Sizes run 900, then three times 600, then 500. The equal ones keep their display order first,
// second, third, so the sort has to be stable and start from the display order.
TEST(CullFilter, BigVideosLargestFirstAndEqualSizesKeepDisplayOrder) {
    const auto video = [](const char* name, qint64 size, qint64 companions) {
        MediaItem v = item(name, size, companions, MediaKind::video);
        v.issues = MediaIssues::of({MediaIssues::largeVideo});
        return v;
    };
    // Companions are not counted: "small" would lead if they were.
    MediaItem first = video("first.mov", 600, 0), second = video("second.mov", 600, 0),
              big = video("big.mov", 900, 0), small = video("small.mov", 500, 10'000),
              third = video("third.mov", 600, 0), notLarge = item("plain.mov", 5'000, 0, MediaKind::video);
    // The stored order puts third before first and second, so breaking ties by item position would
    // be noticed. The plain video is the largest file at 5,000 but lacks the issue, so it shows up
    // only under videos.
    Cull cull({third, small, big, first, notLarge, second});
    cull.ordered = {first.id, small.id, second.id, notLarge.id, big.id, third.id};
    EXPECT_EQ(cull.build(CullFilter::largeVideos).visible,
              (std::vector<QUuid>{big.id, first.id, second.id, third.id, small.id}));
    // Any other filter keeps display order.
    EXPECT_EQ(cull.build(CullFilter::videos).visible,
              (std::vector<QUuid>{first.id, small.id, second.id, notLarge.id, big.id, third.id}));
}
