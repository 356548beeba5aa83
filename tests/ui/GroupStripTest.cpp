// The group strip on a real session: header, tiles, keep-best and the same-picture text, members
// that left the cull, and what a click on a tile or the button does to the session.
#include "ui/cull/GroupStrip.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "ui/common/Colors.h"
#include "ui/cull/RoundedThumb.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace SheetDriving;

namespace {

// Each test calls show() first, since tile(), tileNames() and redraw() all work on the strip and
// session it creates. Tests name members by file name, and review->shoot turns those names into
// ids and back.
class GroupStripTest : public ::testing::Test {
protected:
    void SetUp() override { settle(); }

    // The strip of `group` with `current` as the item the inspector shows.
    void show(ReviewShoot shoot, const QUuid& group, const QString& current) {
        // The strip was built on a reference to the session that the next line replaces, so it has
        // to go first.
        strip.reset();
        review = std::make_unique<ReviewSession>(std::move(shoot));
        strip = std::make_unique<GroupStrip>(*review->session);
        redraw(group, current);
        // The height comes from sizeHint() after redraw(), so the strip is sized with its tiles
        // already in place.
        strip->resize(312, strip->sizeHint().height());
        strip->show();
    }
    // Looks the group and item up in the session anew on each call, so a test that changes flags
    // or items calls this to hand the strip the new state. `current` must still be in the session,
    // because the lookup is dereferenced.
    void redraw(const QUuid& group, const QString& current) {
        strip->setGroup(review->session->groups().value(group),
                        *review->session->item(review->shoot.id(current)));
    }
    QStringList tileNames() const {
        QStringList out;
        for (GroupStripTile* tile : strip->tiles())
            out << review->shoot.name(tile->id());
        return out;
    }
    GroupStripTile* tile(const QString& name) const {
        for (GroupStripTile* tile : strip->tiles())
            if (tile->id() == review->shoot.id(name)) return tile;
        // Throwing fails the test with the missing name, where a null tile would crash its caller.
        throw std::runtime_error("no tile " + name.toStdString());
    }

    std::unique_ptr<ReviewSession> review;
    // Declared after `review` so that it is destroyed before the session it refers to.
    std::unique_ptr<GroupStrip> strip;
};

// Five grouped shots with b3.JPG as the best, plus after.JPG outside the group. The new group's id
// is returned through `group`.
ReviewShoot burstOfFive(QUuid& group) {
    ReviewShoot shoot;
    shoot.addAll({"b1.JPG", "b2.JPG", "b3.JPG", "b4.JPG", "b5.JPG", "after.JPG"});
    group = shoot.group(GroupKind::burst, {"b1.JPG", "b2.JPG", "b3.JPG", "b4.JPG", "b5.JPG"},
                        QStringLiteral("b3.JPG"));
    return shoot;
}

} // namespace

TEST_F(GroupStripTest, ABurstOfFiveOffersKeepBestOfFourAndDoesItInOneStep) {
    QUuid group;
    // show() takes `group` by reference, so it reads the id burstOfFive() has written, whichever
    // argument is evaluated first.
    show(burstOfFive(group), group, "b1.JPG");
    EXPECT_EQ(strip->headerText(), "Burst · 5 shots");
    EXPECT_EQ(tileNames().join(u' '), "b1.JPG b2.JPG b3.JPG b4.JPG b5.JPG");
    QPushButton* keepBest = strip->keepBestButton();
    EXPECT_TRUE(keepBest->isVisibleTo(strip.get()));
    EXPECT_FALSE(strip->sameImageText()->isVisibleTo(strip.get()));
    EXPECT_EQ(keepBest->text(), "Keep best, reject other 4");
    EXPECT_EQ(keepBest->toolTip(), "Ctrl+B or B");
    for (GroupStripTile* t : strip->tiles())
        EXPECT_EQ(t->thumb()->crowned(), t->id() == review->shoot.id("b3.JPG"));

    QTest::mouseClick(keepBest, Qt::LeftButton);
    // The best is picked and the other four rejected, while after.JPG, outside the burst, keeps no
    // flag.
    EXPECT_EQ(review->flags(), "b1.JPGR b2.JPGR b3.JPGP b4.JPGR b5.JPGR after.JPG-");
    // One undo entry covers all five flag changes.
    EXPECT_EQ(review->session->undoStack().size(), 1u);
    EXPECT_EQ(review->selection(), "after.JPG");
}

TEST_F(GroupStripTest, ASamePictureSetExplainsItselfWithoutButtonOrCrown) {
    ReviewShoot shoot;
    shoot.addAll({"IMG_1.HEIC", "IMG_1 copy.HEIC"});
    const QUuid group = shoot.group(GroupKind::sameImage, {"IMG_1.HEIC", "IMG_1 copy.HEIC"});
    show(shoot, group, "IMG_1.HEIC");
    EXPECT_EQ(strip->headerText(), "Same photo, different extras · 2 shots");
    EXPECT_FALSE(strip->keepBestButton()->isVisibleTo(strip.get()));
    EXPECT_TRUE(strip->sameImageText()->isVisibleTo(strip.get()));
    EXPECT_TRUE(strip->sameImageText()->text().startsWith("The pictures are identical"));
    for (GroupStripTile* t : strip->tiles())
        EXPECT_FALSE(t->thumb()->crowned());
}

TEST_F(GroupStripTest, MembersNoLongerInTheCullAreNeitherShownNorCounted) {
    QUuid group;
    ReviewShoot shoot = burstOfFive(group);
    // show() below gets a copy of `shoot`, and this id stays valid for filtering the items.
    const QUuid gone = shoot.id("b2.JPG");
    show(shoot, group, "b1.JPG");
    std::vector<MediaItem> rest;
    for (const MediaItem& item : review->session->items())
        if (item.id != gone) rest.push_back(item);
    // The groups go back in unchanged, still listing b2.JPG, while the items lack it. The counts
    // below therefore depend on members being matched against the items: 5 - 1 = 4 shots, and 4 -
    // 1 = 3 to reject.
    review->session->install(rest, review->shoot.groups, true);
    redraw(group, "b1.JPG");
    EXPECT_EQ(strip->headerText(), "Burst · 4 shots");
    EXPECT_EQ(tileNames().join(u' '), "b1.JPG b3.JPG b4.JPG b5.JPG");
    EXPECT_EQ(strip->keepBestButton()->text(), "Keep best, reject other 3");
}

TEST_F(GroupStripTest, TilesShowFlagsSharpnessAndTheCurrentItem) {
    QUuid group;
    ReviewShoot shoot = burstOfFive(group);
    shoot.item("b1.JPG").sharpness = 123.4;
    shoot.item("b2.JPG").flag = CullFlag::reject;
    shoot.item("b3.JPG").flag = CullFlag::pick;
    shoot.item("b4.JPG").flag = CullFlag::reject;
    // NaN has to read as a dash, just like the members given no sharpness.
    shoot.item("b5.JPG").sharpness = std::numeric_limits<double>::quiet_NaN();
    show(shoot, group, "b4.JPG");

    struct Expected {
        const char* name;
        QColor border; // invalid: none
        qreal opacity;
        const char* sharpness;
    };
    const Expected expected[] = {
        {"b1.JPG", QColor(), 1, "123"},
        {"b2.JPG", Colors::reject(), 0.45, "–"},
        {"b3.JPG", Colors::pick(), 1, "–"},
        {"b4.JPG", Colors::accent(), 0.45, "–"}, // the current reject: accent before red
        {"b5.JPG", QColor(), 1, "–"},
    };
    for (const Expected& e : expected) {
        GroupStripTile* t = tile(e.name);
        EXPECT_EQ(t->thumb()->borderColour(), e.border) << e.name;
        EXPECT_DOUBLE_EQ(t->thumb()->pictureOpacity(), e.opacity) << e.name;
        EXPECT_EQ(t->sharpnessText(), e.sharpness) << e.name;
        EXPECT_EQ(t->thumb()->view()->loadKey().section(u'|', 1, 1), "360") << e.name;
    }
    // Flags change: the same tiles, redrawn.
    GroupStripTile* first = tile("b1.JPG");
    review->session->setFlag(CullFlag::pick, std::vector<QUuid>{review->shoot.id("b1.JPG")});
    redraw(group, "b4.JPG");
    // Comparing pointers shows that the redraw kept the tile instead of building a new one, which
    // is also why `first` can still be used below.
    EXPECT_EQ(tile("b1.JPG"), first);
    EXPECT_EQ(first->thumb()->borderColour(), Colors::pick());
}

TEST_F(GroupStripTest, AClickOnATileSelectsItsMemberAndOnTheCurrentOneChangesNothing) {
    QUuid group;
    show(burstOfFive(group), group, "b1.JPG");
    // show() tells only the strip which item is current, so the session's selection is set here,
    // before the spy starts counting.
    review->select("b1.JPG");
    QSignalSpy selections(review->session.get(), &CullSession::selectionChanged);
    QTest::mouseClick(tile("b1.JPG"), Qt::LeftButton);
    EXPECT_EQ(selections.count(), 0);
    QTest::mouseClick(tile("b4.JPG"), Qt::LeftButton);
    EXPECT_EQ(review->selection(), "b4.JPG");
    // The count covers both clicks: none from the current tile, one from b4.JPG.
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(review->flags(), "b1.JPG- b2.JPG- b3.JPG- b4.JPG- b5.JPG- after.JPG-");
}
