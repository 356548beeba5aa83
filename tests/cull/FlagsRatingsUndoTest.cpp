// Flags, ratings, marks, undo and selection moves of an open cull.
#include "ReviewSession.h"

#include <gtest/gtest.h>

namespace {

// Ungrouped items from "a- bP cR": a name then its flag ("-" none, "P" pick, "R" reject).
ReviewShoot loose(const QString& spec) {
    // The last character of every word is cut off as the flag, so a name written without one would
    // lose its final letter. An ending other than P or R means no flag, and the items keep the
    // order of the words, which the tests read as display order.
    ReviewShoot shoot;
    for (const QString& word : spec.split(u' ')) {
        MediaItem& item = shoot.add(word.chopped(1));
        item.flag = word.endsWith(u'P')   ? CullFlag::pick
                    : word.endsWith(u'R') ? CullFlag::reject
                                          : CullFlag::none;
    }
    return shoot;
}

std::vector<QUuid> idsOf(const ReviewShoot& shoot, const QStringList& names) {
    return shoot.ids(names);
}

} // namespace

TEST(ReviewFlags, TargetsTogglesAndMarks) {
    const struct {
        const char* what;
        const char* start;
        QStringList marks;
        const char* selection;
        CullFlag flag;
        // Nothing here means no list is passed, so the selection and marks decide the targets. A
        // list that is present but empty is a different request: it names zero targets and must
        // not fall back to the selection.
        std::optional<QStringList> list;
        const char* flags;
        const char* marksAfter;
        // Each record reads name:flag:rating and holds the values from before the change, so
        // "b:pick:0" means undo turns b back into an unrated pick. "no entry" means nothing was
        // pushed, while an empty string is an entry that holds no records.
        const char* entry;
        qint64 saves;
    } cases[] = {
        {"keep on the selected pick clears it",
         "a- bP c-",
         {},
         "b",
         CullFlag::pick,
         {},
         "a- b- c-",
         "",
         "b:pick:0",
         1},
        {"an explicit list never toggles",
         "a- bP c-",
         {},
         "b",
         CullFlag::pick,
         QStringList{"b"},
         "a- bP c-",
         "",
         "b:pick:0",
         1},
        {"marks without the selection: the selection alone",
         "a- b- c- d-",
         {"a", "b"},
         "c",
         CullFlag::reject,
         {},
         "a- b- cR d-",
         "a b",
         "c:none:0",
         1},
        {"marks with the selection: all of them in display order, marks emptied",
         "a- bP c- d- eR",
         {"e", "a", "c"},
         "c",
         CullFlag::reject,
         {},
         "aR bP cR d- eR",
         "",
         "a:none:0 c:none:0 e:reject:0",
         1},
        {"a single mark on the selection: the toggle applies, the mark stays",
         "a- bR c-",
         {"b"},
         "b",
         CullFlag::reject,
         {},
         "a- b- c-",
         "b",
         "b:reject:0",
         1},
        {"two marked rejects flagged reject stay rejects",
         "aR bR c-",
         {"a", "b"},
         "a",
         CullFlag::reject,
         {},
         "aR bR c-",
         "",
         "a:reject:0 b:reject:0",
         1},
        {"an explicit empty list changes nothing",
         "a- b-",
         {"a", "b"},
         "a",
         CullFlag::pick,
         QStringList{},
         "a- b-",
         "a b",
         "no entry",
         0},
        {"no selection and no list changes nothing",
         "a- b-",
         {"a", "b"},
         "",
         CullFlag::pick,
         {},
         "a- b-",
         "a b",
         "no entry",
         0},
        {"a list of items no longer in the cull still pushes its (empty) entry",
         "a- b-",
         {},
         "a",
         CullFlag::pick,
         QStringList{"gone"},
         "a- b-",
         "",
         "",
         1},
    };
    // With several targets nothing toggles: in "a- bP c- d- eR" with e, a and c marked, e is
    // already a reject and stays one, and the records come out as a, c, e although the marks were
    // given as e, a, c. The toggle applies when the selection alone is the target, which includes
    // the case of one mark on the selection.
    for (const auto& c : cases) {
        ReviewSession r(loose(QString::fromUtf8(c.start)));
        r.mark(c.marks);
        // An empty name leaves the session without a selection. The marks are set first and must
        // not create one, because the case with marks but no selection expects an empty selection
        // afterwards.
        if (*c.selection) r.select(QString::fromUtf8(c.selection));
        const QString visibleBefore = r.visible();
        std::optional<std::vector<QUuid>> list;
        if (c.list) list = idsOf(r.shoot, *c.list);
        // The final false turns advancing off, so these cases look at targets and toggling alone;
        // the next test passes true for the moves.
        r.session->setFlag(c.flag, list, false);
        EXPECT_EQ(r.flags(), QString::fromUtf8(c.flags)) << c.what;
        EXPECT_EQ(r.marked(), QString::fromUtf8(c.marksAfter)) << c.what;
        EXPECT_EQ(r.newestEntry(), QString::fromUtf8(c.entry)) << c.what;
        EXPECT_EQ(r.savesSinceSetUp(), c.saves) << c.what;
        EXPECT_EQ(r.selection(), QString::fromUtf8(c.selection)) << c.what << ": advance off never moves it";
        EXPECT_EQ(r.visible(), visibleBefore) << c.what << ": the filter on all shows everything";
    }
}

TEST(ReviewFlags, AdvanceUnderFiltersAndAutoAdvance) {
    const struct {
        const char* what;
        CullFilter filter;
        bool autoAdvance;
        const char* start;
        const char* selection;
        // A target given here goes in as an explicit list and can differ from the selected item,
        // which is how the hidden selection case rejects c while b is selected.
        const char* explicitTarget; // empty: the selection, implicitly
        const char* visibleAfter;
        const char* selectionAfter;
    } cases[] = {
        {"all, auto-advance: one on", CullFilter::all, true, "a- b- c- d-", "b", "", "a b c d", "c"},
        {"all, auto-advance, last item: stays", CullFilter::all, true, "a- b- c- d-", "d", "", "a b c d",
         "d"},
        {"all, no auto-advance: stays", CullFilter::all, false, "a- b- c- d-", "b", "", "a b c d", "b"},
        {"unreviewed: the item taking its place", CullFilter::unreviewed, true, "a- bP c- d-", "c", "", "a d",
         "d"},
        {"unreviewed without auto-advance: the same", CullFilter::unreviewed, false, "a- bP c- d-", "c", "",
         "a d", "d"},
        {"unreviewed, last item: the new last one", CullFilter::unreviewed, false, "a- b- c- dP", "c", "",
         "a b", "b"},
        {"unreviewed, the only item: nothing selected", CullFilter::unreviewed, true, "aP b- cR", "b", "", "",
         ""},
        {"a hidden selection: the first visible item", CullFilter::unreviewed, true, "a- bP c-", "b", "c",
         "a", "a"},
    };
    // When the flagged item leaves the visible list, its old position decides the next selection,
    // with or without auto-advance. Unreviewed "a- bP c- d-" shows a c d; rejecting c at position
    // 1 leaves a d, and position 1 is now d. With "a- b- c- dP", c sits at position 2 of a b c,
    // which is past the end of a b, so the last item b is taken.
    for (const auto& c : cases) {
        ReviewSession r(loose(QString::fromUtf8(c.start)), c.autoAdvance);
        r.session->setFilter(c.filter);
        // Selecting an item that the filter hides is allowed. In the last case b is a pick and not
        // listed under unreviewed, so it has no position to continue from and the selection goes
        // to the first visible item, a.
        r.select(QString::fromUtf8(c.selection));
        std::optional<std::vector<QUuid>> list;
        if (*c.explicitTarget) list = idsOf(r.shoot, {QString::fromUtf8(c.explicitTarget)});
        // A reject removes the item from the unreviewed list but not from the list of all. The
        // same call therefore tests both paths: moving on by auto-advance when the item stays
        // visible, and filling its place when it disappears.
        r.session->setFlag(CullFlag::reject, list, true);
        EXPECT_EQ(r.visible(), QString::fromUtf8(c.visibleAfter)) << c.what;
        EXPECT_EQ(r.selection(), QString::fromUtf8(c.selectionAfter)) << c.what;
        // The flag change and the selection move that follows it must cost a single save together.
        EXPECT_EQ(r.savesSinceSetUp(), 1) << c.what;
    }
}

TEST(ReviewRatings, RatingRules) {
    const struct {
        const char* what;
        const char* start;
        qint64 rating;
        qint64 requested;
        const char* flagsAfter;
        qint64 ratingAfter;
    } cases[] = {
        {"its own rating removes it", "a-", 3, 3, "a-", 0},
        {"a new rating replaces it", "aP", 3, 5, "aP", 5},
        {"a positive rating clears a reject", "aR", 0, 4, "a-", 4},
        {"asking a reject for its own rating removes the rating and the reject", "aR", 4, 4, "a-", 0},
        {"zero never touches the flag", "aR", 2, 0, "aR", 0},
    };
    // The requested value, not the resulting one, decides whether a reject is cleared. A reject
    // rated 4 that is asked for 4 ends at rating 0 and loses the reject, while one rated 2 that is
    // asked for 0 also ends at 0 but keeps it. A pick is kept in either direction.
    for (const auto& c : cases) {
        ReviewShoot shoot = loose(QString::fromUtf8(c.start));
        shoot.item("a").rating = c.rating;
        ReviewSession r(shoot);
        r.select("a");
        r.session->setRating(c.requested);
        EXPECT_EQ(r.flags(), QString::fromUtf8(c.flagsAfter)) << c.what;
        EXPECT_EQ(r.rating("a"), c.ratingAfter) << c.what;
        // The expected record is built from the shoot as it was before the session, so this relies
        // on the session working on its own items and leaving this shoot untouched. Flag and
        // rating are stored together even when just one of them changes.
        EXPECT_EQ(r.newestEntry(),
                  QStringLiteral("a:%1:%2").arg(CullFlags::stored(shoot.item("a").flag)).arg(c.rating))
            << c.what;
        EXPECT_EQ(r.savesSinceSetUp(), 1) << c.what;
        EXPECT_EQ(r.selection(), "a") << c.what;
    }

    // No selection, or a selection no longer in the cull: nothing at all.
    ReviewSession r(loose("a- b-"));
    r.session->setRating(3);
    // A random id matches no item, so this selection is set but leads nowhere, unlike the call
    // above where none is set at all.
    r.session->setSelection(QUuid::createUuid());
    r.session->setRating(3);
    EXPECT_EQ(r.newestEntry(), "no entry");
    EXPECT_EQ(r.savesSinceSetUp(), 0);
}

TEST(ReviewUndo, RestoresFlagAndRatingTogetherAndSelectsTheFirstRecord) {
    ReviewShoot shoot = loose("a- bP c- dR e-");
    shoot.item("b").rating = 2;
    ReviewSession r(shoot);
    // With c selected and among the marks, the flag below goes to b, c and d in one entry. That
    // entry must remember b as a pick, c as unflagged and d as a reject that was already there.
    r.mark({"b", "c", "d"});
    r.select("c");
    r.session->setFlag(CullFlag::reject, std::nullopt, true);
    // Flagging with advance on may have moved the selection, so d is selected explicitly to make
    // sure the rating lands on it.
    r.select("d");
    r.session->setRating(5); // clears d's reject
    ASSERT_EQ(r.flags(), "a- bR cR d- e-");
    ASSERT_EQ(r.rating("d"), 5);

    // This takes back the rating alone. The reject on d returns with it because the rating had
    // cleared it, and the earlier flag entry stays on the stack for the second undo.
    r.session->undo();
    EXPECT_EQ(r.flags(), "a- bR cR dR e-");
    EXPECT_EQ(r.rating("d"), 0);
    EXPECT_EQ(r.selection(), "d");
    // Before the second undo the rejects are b, c and d; after it d is the last one left. The
    // filter is set here so that a list not rebuilt by undo would still show b and c. The
    // selection goes to b although the filter hides it.
    r.session->setFilter(CullFilter::rejects);
    r.session->undo();
    EXPECT_EQ(r.flags(), "a- bP c- dR e-");
    EXPECT_EQ(r.rating("b"), 2);
    EXPECT_EQ(r.selection(), "b") << "the entry's first record, in display order of the marks";
    EXPECT_EQ(r.visible(), "d") << "undo rebuilds the visible list";
    // Two changes and two undos give four saves; selecting and filtering in between add none.
    EXPECT_EQ(r.savesSinceSetUp(), 4);

    // An empty stack: nothing happens, no save.
    r.session->undo();
    EXPECT_EQ(r.flags(), "a- bP c- dR e-");
    EXPECT_EQ(r.selection(), "b");
    EXPECT_EQ(r.savesSinceSetUp(), 4);
}

// Clearing without a flagged item pushes no entry but still saves. That differs from flagging a
// list of items that are gone, which saves and also pushes an empty entry.
TEST(ReviewFlags, ClearAllFlags) {
    ReviewSession none(loose("a- b-"));
    none.select("b");
    none.session->clearAllFlags();
    EXPECT_EQ(none.newestEntry(), "no entry");
    EXPECT_EQ(none.savesSinceSetUp(), 1) << "saves even when nothing was flagged";

    ReviewShoot shoot = loose("aP b- cR");
    shoot.item("c").rating = 3;
    ReviewSession r(shoot);
    r.mark({"a", "c"});
    r.select("b");
    // The rejects filter hides the pick a, yet a must be cleared too: the command works on the
    // whole cull, not on the visible list.
    r.session->setFilter(CullFilter::rejects);
    r.session->clearAllFlags();
    EXPECT_EQ(r.flags(), "a- b- c-");
    EXPECT_EQ(r.rating("c"), 3);
    EXPECT_EQ(r.newestEntry(), "a:pick:0 c:reject:3");
    EXPECT_EQ(r.visible(), "");
    // Marks survive clearing, whereas flagging several marked items empties them. The selection
    // also stays on b, although the filter shows nothing.
    EXPECT_EQ(r.marked(), "a c");
    EXPECT_EQ(r.selection(), "b");
    r.session->undo();
    EXPECT_EQ(r.flags(), "aP b- cR");
    EXPECT_EQ(r.visible(), "c");
}

// Without a visible selection the move starts just before the first item, as if from position -1:
// an offset of 1 gives position 0, a, and -1 gives -2, which is held at a. Targets past either end
// are held at that end, so 100 gives d, and from c at position 2 an offset of -100 gives a.
TEST(ReviewSelection, MoveSelectionAndMarks) {
    const struct {
        const char* selection; // empty: none
        qint64 offset;
        const char* after;
    } cases[] = {
        {"", 1, "a"},     {"", -1, "a"}, {"", 100, "d"},     {"c", -1, "b"},
        {"c", -100, "a"}, {"b", 2, "d"}, {"hidden", 1, "a"},
    };
    ReviewShoot shoot = loose("a- b- c- d-");
    // As a pick this item is left out by the unreviewed filter used below, so it can be selected
    // without having a place in the list. It must neither be a stop nor count as the last item.
    shoot.add("hidden").flag = CullFlag::pick;
    for (const auto& c : cases) {
        ReviewSession r(shoot);
        r.session->setFilter(CullFilter::unreviewed);
        if (*c.selection) r.select(QString::fromUtf8(c.selection));
        r.session->moveSelection(c.offset);
        EXPECT_EQ(r.selection(), QString::fromUtf8(c.after)) << c.selection << " by " << c.offset;
        EXPECT_EQ(r.savesSinceSetUp(), 0);
    }

    ReviewSession r(loose("a- b-"));
    // Neither item is a reject, so the visible list is empty and the move has no target to fall
    // back to.
    r.session->setFilter(CullFilter::rejects);
    r.session->moveSelection(1);
    EXPECT_EQ(r.selection(), "") << "nothing visible, nothing selected";

    // Toggling a mark also selects the item, even here where the rejects filter hides both.
    // Removing the mark from a selects it just the same. Marks are neither undoable nor a reason
    // to save, as the last two checks show.
    r.session->toggleMark(r.shoot.id("a"));
    r.session->toggleMark(r.shoot.id("b"));
    EXPECT_EQ(r.marked(), "a b");
    EXPECT_EQ(r.selection(), "b");
    r.session->toggleMark(r.shoot.id("a"));
    EXPECT_EQ(r.marked(), "b");
    EXPECT_EQ(r.selection(), "a");
    EXPECT_EQ(r.newestEntry(), "no entry");
    EXPECT_EQ(r.savesSinceSetUp(), 0);
}
