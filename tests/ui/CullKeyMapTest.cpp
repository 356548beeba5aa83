// The cull key table, rule by rule, on a real session; then the same keys through the workspace's
// routing, where the grid's list and the window's shortcuts would otherwise take them.
#include "ui/cull/CullKeyMap.h"

#include "cull/ReviewSession.h"

#include <gtest/gtest.h>

namespace {

using CullKeyMap::Press;

// A press with no text, for keys that are recognised by their code, such as the arrows, Space and
// Escape.
Press key(int k, Qt::KeyboardModifiers modifiers = {}) {
    return {k, modifiers, {}};
}
// A press as a keyboard would deliver it: the text keeps its case, while the code is that of the
// upper case character, which is how Qt numbers letter keys. "p" and "P" both give Qt::Key_P, "3"
// gives Qt::Key_3, and "#" or "pp" give 0. The size test comes first, so empty text never reaches
// front().
Press typed(const QString& text, Qt::KeyboardModifiers modifiers = {}) {
    const int k = text.size() == 1 && text.front().isLetterOrNumber() ? text.front().toUpper().unicode() : 0;
    return {k, modifiers, text};
}

// Ten photos a0…a9 (4 columns: a0–a3, a4–a7, a8–a9); a6, a7, a8 a burst whose best is a7.
ReviewShoot tenShots() {
    ReviewShoot shoot;
    for (int i = 0; i < 10; ++i)
        shoot.add(QStringLiteral("a%1").arg(i));
    // Placed across the second and third line of four, with only a9 after it, so that leaving the
    // group by auto-advance has exactly one place to go.
    shoot.group(GroupKind::burst, {"a6", "a7", "a8"}, QStringLiteral("a7"));
    return shoot;
}

// The items whose flag differs between two ReviewSession::flags() strings, as "a2P a3R".
QString changed(const QString& before, const QString& after) {
    // Compares by position, so both strings have to list the same items in the same order. "a1-
    // a2-" against "a1- a2P" gives "a2P"; value() gives an empty string past the end, so an extra
    // item counts as changed.
    const QStringList b = before.split(u' ');
    const QStringList a = after.split(u' ');
    QStringList out;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b.value(i)) out << a[i];
    return out.join(u' ');
}

// Keeps the order of the ids, so a comparison set is checked for its order as well as its members.
QString names(const ReviewSession& review, const std::vector<QUuid>& ids) {
    return review.shoot.names(ids).join(u' ');
}

} // namespace

// The vertical arrows move by a column count and are clamped to the list. From a6, down aims at 6
// + 4 = 10 and stops at a9; from a2, up aims at -2 and stops at a0. With nothing selected the
// start counts as -1, so down lands on a3 and right on a0. In the loupe, up and down step by one
// item.
TEST(CullKeyMap, EveryRuleOfTheTable) {
    const struct Row {
        const char* what;
        Press press;
        QString selected; // before; empty: nothing selected
        bool loupe;
        QStringList marked;
        // True means the key is used up, not that something changed: right on the last item, or P
        // with nothing selected, changes nothing and still must not reach the window. False leaves
        // the press to others.
        bool handled;
        QString selectedAfter;
        bool loupeAfter;
        // Space separated like the strings of marked(). A flag key clears the marks after flagging
        // them, while closing the loupe with Escape keeps them.
        QString markedAfter;
        // Only the items whose flag changed, with their new flag. For B on a6 that is the whole
        // burst, the best one picked and the others rejected, and the selection then skips past
        // the group to a9.
        QString flagsChanged;
        // The comparison set after the press, empty unless C found something to compare. With a2
        // selected and no marks, it is a2 and the item after it.
        QString compared;
    } rows[] = {
        // Rule 1: Ctrl (the command key here) leaves every press to the window.
        {"ctrl+p", typed("p", Qt::ControlModifier), "a2", false, {}, false, "a2", false, "", "", ""},
        {"ctrl+x", typed("x", Qt::ControlModifier), "a2", false, {}, false, "a2", false, "", "", ""},
        {"ctrl+right",
         key(Qt::Key_Right, Qt::ControlModifier),
         "a2",
         false,
         {},
         false,
         "a2",
         false,
         "",
         "",
         ""},
        {"ctrl+space",
         key(Qt::Key_Space, Qt::ControlModifier),
         "a2",
         false,
         {},
         false,
         "a2",
         false,
         "",
         "",
         ""},
        {"ctrl+shift+3",
         typed("#", Qt::ControlModifier | Qt::ShiftModifier),
         "a2",
         false,
         {},
         false,
         "a2",
         false,
         "",
         "",
         ""},
        // Rules 2–5: arrows by key, whatever else is held.
        {"right", key(Qt::Key_Right), "a2", false, {}, true, "a3", false, "", "", ""},
        {"shift+right",
         key(Qt::Key_Right, Qt::ShiftModifier),
         "a2",
         false,
         {},
         true,
         "a3",
         false,
         "",
         "",
         ""},
        {"alt+left", key(Qt::Key_Left, Qt::AltModifier), "a2", false, {}, true, "a1", false, "", "", ""},
        {"right on the last", key(Qt::Key_Right), "a9", false, {}, true, "a9", false, "", "", ""},
        {"left on the first", key(Qt::Key_Left), "a0", false, {}, true, "a0", false, "", "", ""},
        {"right from nothing", key(Qt::Key_Right), "", false, {}, true, "a0", false, "", "", ""},
        {"left from nothing", key(Qt::Key_Left), "", false, {}, true, "a0", false, "", "", ""},
        {"up from nothing", key(Qt::Key_Up), "", false, {}, true, "a0", false, "", "", ""},
        {"down from nothing", key(Qt::Key_Down), "", false, {}, true, "a3", false, "", "", ""},
        {"down a row", key(Qt::Key_Down), "a1", false, {}, true, "a5", false, "", "", ""},
        {"down on the last row", key(Qt::Key_Down), "a8", false, {}, true, "a9", false, "", "", ""},
        {"down short of a row", key(Qt::Key_Down), "a6", false, {}, true, "a9", false, "", "", ""},
        {"up a row", key(Qt::Key_Up), "a5", false, {}, true, "a1", false, "", "", ""},
        {"up on the first row", key(Qt::Key_Up), "a2", false, {}, true, "a0", false, "", "", ""},
        {"up in the loupe", key(Qt::Key_Up), "a5", true, {}, true, "a4", true, "", "", ""},
        {"down in the loupe", key(Qt::Key_Down), "a5", true, {}, true, "a6", true, "", "", ""},
        // Rule 6: Space and Return toggle the loupe, selected or not.
        {"space opens", key(Qt::Key_Space), "a2", false, {}, true, "a2", true, "", "", ""},
        {"space closes", key(Qt::Key_Space), "a2", true, {}, true, "a2", false, "", "", ""},
        {"return opens", key(Qt::Key_Return), "a2", false, {}, true, "a2", true, "", "", ""},
        {"keypad enter closes",
         key(Qt::Key_Enter, Qt::KeypadModifier),
         "a2",
         true,
         {},
         true,
         "a2",
         false,
         "",
         "",
         ""},
        {"space with nothing selected", key(Qt::Key_Space), "", false, {}, true, "", true, "", "", ""},
        // Rule 7: Escape closes one thing per press.
        {"esc: loupe first",
         key(Qt::Key_Escape),
         "a2",
         true,
         {"a1", "a2", "a3"},
         true,
         "a2",
         false,
         "a1 a2 a3",
         "",
         ""},
        {"esc: then marks",
         key(Qt::Key_Escape),
         "a2",
         false,
         {"a1", "a2", "a3"},
         true,
         "a2",
         false,
         "",
         "",
         ""},
        {"esc: then nothing", key(Qt::Key_Escape), "a2", false, {}, false, "a2", false, "", "", ""},
        // Rules 8–10: flags by the characters, Shift or not, with the auto-advance on.
        {"p", typed("p"), "a2", false, {}, true, "a3", false, "", "a2P", ""},
        {"shift+k", typed("K", Qt::ShiftModifier), "a2", false, {}, true, "a3", false, "", "a2P", ""},
        {"caps lock P", typed("P"), "a2", false, {}, true, "a3", false, "", "a2P", ""},
        {"x", typed("x"), "a2", false, {}, true, "a3", false, "", "a2R", ""},
        {"shift+r", typed("R", Qt::ShiftModifier), "a2", false, {}, true, "a3", false, "", "a2R", ""},
        {"u on an unflagged item moves on", typed("u"), "a2", false, {}, true, "a3", false, "", "", ""},
        {"p with nothing selected", typed("p"), "", false, {}, true, "", false, "", "", ""},
        {"p on two marks", typed("p"), "a2", false, {"a1", "a2"}, true, "a3", false, "", "a1P a2P", ""},
        // Rule 11: keep best of the selected item's group.
        {"b in a burst", typed("b"), "a6", false, {}, true, "a9", false, "", "a6R a7P a8R", ""},
        {"b outside a group", typed("b"), "a2", false, {}, true, "a2", false, "", "", ""},
        // Rule 12: compare.
        {"c", typed("c"), "a2", false, {}, true, "a2", false, "", "", "a2 a3"},
        {"c with nothing", typed("c"), "", false, {}, true, "", false, "", "", ""},
        // Rule 15: everything else.
        {"6", typed("6"), "a2", false, {}, false, "a2", false, "", "", ""},
        {"7", typed("7"), "a2", false, {}, false, "a2", false, "", "", ""},
        {"8", typed("8"), "a2", false, {}, false, "a2", false, "", "", ""},
        {"9", typed("9"), "a2", false, {}, false, "a2", false, "", "", ""},
        {"option+p gives another character",
         typed(QStringLiteral("π"), Qt::AltModifier),
         "a2",
         false,
         {},
         false,
         "a2",
         false,
         "",
         "",
         ""},
        {"several characters", typed("pp"), "a2", false, {}, false, "a2", false, "", "", ""},
        {"tab", key(Qt::Key_Tab), "a2", false, {}, false, "a2", false, "", "", ""},
        {"a letter of no rule", typed("q"), "a2", false, {}, false, "a2", false, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new session for each row, because a press changes flags, marks and selection, and a
        // row must not depend on the ones before it.
        ReviewSession review(tenShots());
        if (!row.selected.isEmpty()) review.select(row.selected);
        review.mark(row.marked);
        // Four columns, the layout the expected rows were worked out for. handle() may change the
        // view, so it is not const, and its loupe state is read back below.
        CullKeyMap::ViewState view{row.loupe, 4};
        const QString before = review.flags();

        EXPECT_EQ(CullKeyMap::handle(row.press, view, *review.session), row.handled);
        EXPECT_EQ(review.selection(), row.selectedAfter);
        EXPECT_EQ(view.loupe, row.loupeAfter);
        EXPECT_EQ(review.marked(), row.markedAfter);
        EXPECT_EQ(changed(before, review.flags()), row.flagsChanged);
        EXPECT_EQ(names(review, review.session->compareIDs()), row.compared);
    }
}

// A digit sets the rating, and the digit already set clears it: 3 on a 3 gives 0. A rating from 1
// up lifts a reject but leaves a pick alone; 0 clears the rating and touches no flag, so a reject
// stays a reject.
TEST(CullKeyMap, RatingKeysActOnTheSelectionOnly) {
    const struct {
        const char* what;
        QString digit;
        qint64 ratingBefore;
        CullFlag flagBefore;
        qint64 ratingAfter;
        CullFlag flagAfter;
    } rows[] = {
        {"5 on an unrated item", "5", 0, CullFlag::none, 5, CullFlag::none},
        {"3 on a 3 clears it", "3", 3, CullFlag::none, 0, CullFlag::none},
        {"3 on a reject rates it and lifts the reject", "3", 0, CullFlag::reject, 3, CullFlag::none},
        {"1 on a pick keeps the pick", "1", 4, CullFlag::pick, 1, CullFlag::pick},
        {"0 clears", "0", 4, CullFlag::pick, 0, CullFlag::pick},
        {"0 on a reject leaves the reject", "0", 2, CullFlag::reject, 0, CullFlag::reject},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ReviewShoot shoot = tenShots();
        // Set before the session is built, so that it starts from these values and the key press
        // is the only change it sees.
        shoot.item("a2").rating = row.ratingBefore;
        shoot.item("a2").flag = row.flagBefore;
        ReviewSession review(shoot);
        review.select("a2");
        CullKeyMap::ViewState view;
        EXPECT_TRUE(CullKeyMap::handle(typed(row.digit), view, *review.session));
        EXPECT_EQ(review.rating("a2"), row.ratingAfter);
        EXPECT_EQ(review.flag("a2"), row.flagAfter);
        EXPECT_EQ(review.selection(), "a2"); // ratings never move on
        // The neighbour is where the auto-advance would have gone, so its untouched rating
        // confirms that the press reached one item only.
        EXPECT_EQ(review.rating("a3"), 0);
    }
}

TEST(CullKeyMap, FlagKeysWithoutAutoAdvance) {
    // P twice leaves the item unflagged where it was; with the advance off the selection stays.
    ReviewSession review(tenShots(), false);
    review.select("a2");
    CullKeyMap::ViewState view;
    EXPECT_TRUE(CullKeyMap::handle(typed("p"), view, *review.session));
    EXPECT_EQ(review.flag("a2"), CullFlag::pick);
    EXPECT_EQ(review.selection(), "a2");
    // The second P takes the flag off again, which the last part needs as well: a2 has to be
    // unflagged to be listed under the unreviewed filter.
    EXPECT_TRUE(CullKeyMap::handle(typed("p"), view, *review.session));
    EXPECT_EQ(review.flag("a2"), CullFlag::none);
    EXPECT_EQ(review.selection(), "a2");

    // A reject that leaves the visible list hands the selection to the item now in its place.
    review.session->setFilter(CullFilter::unreviewed);
    EXPECT_TRUE(CullKeyMap::handle(typed("x"), view, *review.session));
    EXPECT_EQ(review.flag("a2"), CullFlag::reject);
    // Once a2 leaves the list, a3 takes its index, 2. The selection moves although the advance is
    // off, because it would otherwise point at an item no longer shown.
    EXPECT_EQ(review.selection(), "a3");
}

TEST(CullKeyMap, DecidingChangesNothing) {
    ReviewSession review(tenShots());
    review.select("a2");
    review.mark({"a1", "a2"});
    // Const, so decide() cannot close the loupe through it. The loupe is open and marks are set,
    // which gives Escape something to close.
    const CullKeyMap::ViewState view{true, 4};
    const QString before = review.flags();
    for (const Press& press :
         {typed("p"), typed("b"), typed("c"), typed("3"), key(Qt::Key_Escape), key(Qt::Key_Down)})
        EXPECT_NE(CullKeyMap::decide(press, view, *review.session), CullKeyMap::Action::none);
    EXPECT_EQ(review.flags(), before);
    EXPECT_EQ(review.selection(), "a2");
    EXPECT_EQ(review.marked(), "a1 a2");
    // C was among the presses, so an empty set shows that deciding on a comparison does not start
    // one.
    EXPECT_TRUE(review.session->compareIDs().empty());
}
