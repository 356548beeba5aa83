// The inspector on a real session: which elements each kind of item shows, the header's texts, and
// the session's state after each flag, star and file button pressed with QTest.
#include "ui/cull/InspectorPane.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "media/ByteFormat.h"
#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/TempFiles.h"
#include "ui/common/Colors.h"
#include "ui/cull/FlagButtons.h"
#include "ui/cull/GroupStrip.h"
#include "ui/cull/RoundedThumb.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace SheetDriving;

namespace {

// These tests build a session and an InspectorPane from a made-up shoot, press the pane's buttons
// and read back both the widgets and the session. Child widgets are looked up by name, so the
// strings below have to match the names the pane gives them. Tests fill a ReviewShoot, hand it to
// show() and then select an item through the session. From there data runs both ways: a click
// changes the session, and a change to the session has to appear in the pane. The last test also
// needs a file manager bus and skips itself without one.
const QStringList elements = {"preview",  "flagButtons", "header",     "quality",  "issues",     "junk",
                              "archived", "looksLike",   "groupStrip", "inPhotos", "fileActions"};

// Holds one session and one pane at a time. show() replaces both, so a test may call it more than
// once.
class InspectorPaneTest : public ::testing::Test {
protected:
    void SetUp() override { settle(); }

    // The old pane goes first because it was built on the session that the next line destroys. The
    // shoot is taken by value, so later changes to the caller's copy don't reach the session;
    // tests look ids up through review->shoot.
    void show(ReviewShoot shoot) {
        pane.reset();
        review = std::make_unique<ReviewSession>(std::move(shoot));
        pane = std::make_unique<InspectorPane>(*review->session);
        pane->resize(InspectorPane::paneWidth, 900);
        pane->show();
    }
    // The elements shown, in the pane's order.
    QStringList shown() const {
        QStringList out;
        // isVisibleTo asks whether an element would show if the pane did, so the answer doesn't
        // depend on the pane being on screen. The order comes from the list and not from the
        // layout, so an element that moved would not be noticed here.
        for (const QString& name : elements)
            if (child<QWidget>(pane.get(), name)->isVisibleTo(pane.get())) out << name;
        return out;
    }
    QString text(const QString& name) const { return child<QLabel>(pane.get(), name)->text(); }
    bool visible(const QString& name) const {
        return child<QWidget>(pane.get(), name)->isVisibleTo(pane.get());
    }
    void click(const QString& name) const {
        QTest::mouseClick(child<QAbstractButton>(pane.get(), name), Qt::LeftButton);
    }

    std::unique_ptr<ReviewSession> review;
    // Declared after review so that it is destroyed first, while the session it refers to still
    // exists.
    std::unique_ptr<InspectorPane> pane;
};

} // namespace

TEST_F(InspectorPaneTest, ShowsTheEmptyStateWithoutASelectionOrOnceTheItemIsGone) {
    ReviewShoot shoot;
    shoot.addAll({"a.JPG", "b.JPG"});
    show(shoot);
    EXPECT_TRUE(pane->showsEmptyState());
    EXPECT_EQ(text("emptyText"), "Select a photo");

    review->select("a.JPG");
    EXPECT_FALSE(pane->showsEmptyState());
    EXPECT_EQ(pane->item()->id, review->shoot.id("a.JPG"));

    // The selected item leaves the cull (as after applying rejects); the selection still names it.
    std::vector<MediaItem> rest = {*review->session->item(review->shoot.id("b.JPG"))};
    review->session->install(rest, {}, true);
    // Without this assert, a selection that install() had cleared would give the same empty state,
    // and the checks below would prove nothing about a missing item.
    ASSERT_EQ(review->session->selection(), review->shoot.id("a.JPG"));
    EXPECT_TRUE(pane->showsEmptyState());
    EXPECT_FALSE(pane->item());
}

// The full list of shown elements is compared, so one element too many fails just as one too few
// does.
TEST_F(InspectorPaneTest, EachKindOfItemShowsItsOwnElements) {
    struct Case {
        const char* what;
        // Gets the shoot as well as the item, since a group is made on the shoot.
        std::function<void(ReviewShoot&, MediaItem&)> make;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"a plain photo",
         [](ReviewShoot&, MediaItem&) {},
         {"preview", "flagButtons", "header", "quality", "fileActions"}},
        {"a video: no quality block, its clip chips",
         [](ReviewShoot&, MediaItem& item) {
             // Being a video is enough to drop the quality block; the two issues bring in the
             // issues element.
             item.kind = MediaKind::video;
             item.issues = MediaIssues::of({MediaIssues::accidentalClip, MediaIssues::largeVideo});
         },
         {"preview", "flagButtons", "header", "issues", "fileActions"}},
        {"a photo-library photo keeps its quality block",
         [](ReviewShoot&, MediaItem& item) { item.photosID = QStringLiteral("A1B2/L0/001"); },
         {"preview", "flagButtons", "header", "quality", "inPhotos"}},
        {"everything at once",
         [](ReviewShoot& shoot, MediaItem& item) {
             item.issues = MediaIssues::of({MediaIssues::blurry});
             item.junkKind = QStringLiteral("Receipt / paperwork");
             item.archivedOn = {QStringLiteral("Archive A"), QStringLiteral("Archive B")};
             item.labels = {QStringLiteral("beach")};
             shoot.group(GroupKind::burst, {"item.JPG", "other.JPG"}, QStringLiteral("other.JPG"));
         },
         {"preview", "flagButtons", "header", "quality", "issues", "junk", "archived", "looksLike",
          "groupStrip", "fileActions"}},
    };
    // A fresh shoot per case keeps the issues or the group of one case out of the next.
    for (const Case& c : cases) {
        ReviewShoot shoot;
        shoot.addAll({"item.JPG", "other.JPG"});
        c.make(shoot, shoot.item("item.JPG"));
        show(shoot);
        review->select("item.JPG");
        EXPECT_EQ(shown(), c.expected) << c.what;
    }
    // The pane still shows the last case here, so these texts belong to "everything at once",
    // which has to stay at the end of the list.
    EXPECT_EQ(child<QLabel>(pane.get(), "junkText")->text(), "Receipt / paperwork");
    EXPECT_EQ(child<QLabel>(pane.get(), "archivedText")->text(), "Already archived on Archive A, Archive B");
    EXPECT_EQ(child<QPushButton>(pane.get(), "reveal")->text(), "Show in File Manager");
}

TEST_F(InspectorPaneTest, TheHeaderTellsDateSizeAndCompanions) {
    ReviewShoot shoot;
    // The header adds the two sizes: 25,000,000 + 3,000,000 gives the 28,000,000 checked below.
    // The reference is finished with before the next add, so it doesn't matter whether add moves
    // the items.
    MediaItem& raw = shoot.add("DSC_0042.NEF", {}, 25'000'000, 3'000'000);
    raw.kind = MediaKind::raw;
    raw.cameraModel = QStringLiteral("NIKON Z 6");
    raw.pixelWidth = 6000;
    raw.pixelHeight = 4000;
    raw.companions = {QUrl::fromLocalFile("/shoot/DSC_0042.JPG"), QUrl::fromLocalFile("/shoot/DSC_0042.xmp")};
    raw.labels = {"sky", "beach", "sea", "people", "sand", "boat", "dog"};
    MediaItem& bare = shoot.add("scan.png", {}, 1234);
    bare.captureDate.reset();
    MediaItem& clip = shoot.add("clip.mov");
    clip.kind = MediaKind::video;
    show(shoot);

    review->select("DSC_0042.NEF");
    EXPECT_EQ(text("name"), "DSC_0042.NEF");
    // Only the start is compared, which leaves open whatever follows the minutes.
    EXPECT_TRUE(text("date").startsWith("Nov 14, 2023, 11:13")) << text("date").toStdString();
    EXPECT_FALSE(text("date").contains("file date"));
    EXPECT_EQ(child<ElidedLabel>(pane.get(), "camera")->text(), "NIKON Z 6");
    EXPECT_EQ(text("pixelSize"), "6000×4000");
    EXPECT_EQ(text("size"), ByteFormat::string(28'000'000));
    // Companions appear by their extension in capitals, in the order given: .JPG and .xmp become
    // JPG, XMP.
    EXPECT_EQ(text("travelsWith"), "Travels with: JPG, XMP");
    // Seven labels went in and the first five come out, so "boat" and "dog" are cut.
    EXPECT_EQ(text("looksLike"), "Looks like: sky, beach, sea, people, sand");

    review->select("scan.png");
    EXPECT_TRUE(text("date").endsWith(" (file date)")) << text("date").toStdString();
    EXPECT_FALSE(visible("camera"));
    EXPECT_FALSE(visible("pixelSize"));
    EXPECT_TRUE(visible("size"));
    EXPECT_FALSE(visible("travelsWith"));
    EXPECT_EQ(text("size"), "1 KB");

    // A long name without blanks breaks anywhere and stops after two lines.
    const QString name = QStringLiteral("IMG_").repeated(40) + QStringLiteral(".JPG");
    ReviewShoot longShoot;
    longShoot.add(name);
    show(longShoot);
    review->select(name);
    QApplication::processEvents();
    // The name has 40 × 4 + 4 = 164 characters. One line break means two lines, the ellipsis
    // stands for the cut rest, and the tooltip keeps the whole name.
    EXPECT_EQ(text("name").count(u'\n'), 1);
    EXPECT_TRUE(text("name").endsWith(u'…'));
    EXPECT_EQ(child<QLabel>(pane.get(), "name")->toolTip(), name);
}

TEST_F(InspectorPaneTest, FlagButtonsSetTheFlagOnThisItemAsOneUndoStepAndStayPut) {
    ReviewShoot shoot;
    shoot.addAll({"a.JPG", "b.JPG", "c.JPG"});
    show(shoot);
    review->select("b.JPG");
    // Marks a.JPG too, to tell that a flag button acts on the selected item alone and not on the
    // marked ones.
    review->mark({"a.JPG", "b.JPG"});
    auto* preview = child<RoundedThumb>(pane.get(), "preview");

    click("keep");
    // A second press doesn't take the flag off again: b.JPG stays P, and the undo stack holds two
    // entries after the two clicks.
    click("keep");
    EXPECT_EQ(review->flags(), "a.JPG- b.JPGP c.JPG-");
    EXPECT_EQ(review->session->undoStack().size(), 2u);
    EXPECT_TRUE(child<FlagButton>(pane.get(), "keep")->highlighted());
    EXPECT_FALSE(child<FlagButton>(pane.get(), "reject")->highlighted());

    click("reject");
    EXPECT_EQ(review->flags(), "a.JPG- b.JPGR c.JPG-");
    // The entry holds the flag from before the click: pick, though b.JPG is now R.
    EXPECT_EQ(review->newestEntry(), "b.JPG:pick:0");
    EXPECT_EQ(review->session->undoStack().size(), 3u);
    EXPECT_EQ(review->selection(), "b.JPG");
    EXPECT_EQ(review->marked(), "a.JPG b.JPG");
    EXPECT_TRUE(child<FlagButton>(pane.get(), "reject")->highlighted());
    EXPECT_EQ(child<FlagButton>(pane.get(), "reject")->labelColour(), QColor(Qt::white));
    // The button that isn't highlighted is filled with 0.12 of the pick colour's alpha; the
    // tolerance allows for rounding in the stored colour.
    EXPECT_NEAR(child<FlagButton>(pane.get(), "keep")->fillColour().alphaF(), Colors::pick().alphaF() * 0.12,
                0.01);
    // Updated in place: the same preview, never a new one.
    EXPECT_EQ(child<RoundedThumb>(pane.get(), "preview"), preview);

    // A flag set elsewhere (the keyboard) shows at once.
    review->session->setFlag(CullFlag::none);
    EXPECT_FALSE(child<FlagButton>(pane.get(), "reject")->highlighted());
}

TEST_F(InspectorPaneTest, StarsRateTheItemTheyShowAndLiftAReject) {
    ReviewShoot shoot;
    shoot.add("rated.JPG").rating = 3;
    MediaItem& rejected = shoot.add("rejected.JPG");
    rejected.flag = CullFlag::reject;
    shoot.add("other.JPG");
    show(shoot);

    review->select("rated.JPG");
    auto* flags = child<FlagButtons>(pane.get(), "flagButtons");
    EXPECT_TRUE(flags->starFilled(3));
    EXPECT_FALSE(flags->starFilled(4));
    // Pressing the star that equals the current rating clears it, 3 to 0. Any other star sets its
    // own number, as star5 does next.
    click("star3");
    EXPECT_EQ(review->rating("rated.JPG"), 0);
    EXPECT_FALSE(flags->starFilled(1));
    click("star5");
    EXPECT_EQ(review->rating("rated.JPG"), 5);

    review->select("rejected.JPG");
    // One press does two things: the rating becomes 3 and the reject flag goes back to none.
    click("star3");
    EXPECT_EQ(review->rating("rejected.JPG"), 3);
    EXPECT_EQ(review->flag("rejected.JPG"), CullFlag::none);

    // A row showing another item than the selection selects its item first, then rates it.
    FlagButtons row(*review->session);
    row.setItem(*review->session->item(review->shoot.id("other.JPG")));
    row.star(2)->click();
    EXPECT_EQ(review->selection(), "other.JPG");
    EXPECT_EQ(review->rating("other.JPG"), 2);
    // Had the rating been set before the selection moved, rejected.JPG would have received the 2.
    EXPECT_EQ(review->rating("rejected.JPG"), 3);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(row.star(n)->toolTip(), QString::number(n));
}

TEST_F(InspectorPaneTest, CompareFillsTheCompareListFromTheGroup) {
    ReviewShoot shoot;
    shoot.addAll({"a.JPG", "b.JPG", "c.JPG", "d.JPG"});
    shoot.group(GroupKind::burst, {"a.JPG", "b.JPG", "c.JPG"}, QStringLiteral("c.JPG"));
    show(shoot);
    review->select("a.JPG");
    click("compare");
    // c.JPG, the third argument of group(), comes first and the others follow in their order.
    // d.JPG stays out because it isn't in the group.
    EXPECT_EQ(review->shoot.names(review->session->compareIDs()).join(u' '), "c.JPG a.JPG b.JPG");
}

TEST_F(InspectorPaneTest, ShowInFileManagerSelectsTheRawWithItsJpegAndSidecarInOneCall) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    // The bus is shared, so calls left by another test have to go before a count of one can mean
    // anything.
    bus->clear();

    TempFolder folder;
    // The blank in "Day 1" makes the encoding matter: the expected URI has %20 in its place.
    const QString raw = folder.write(QStringLiteral("Day 1/DSC_0042.NEF"), "raw");
    const QString jpeg = folder.write(QStringLiteral("Day 1/DSC_0042.JPG"), "jpeg");
    const QString sidecar = folder.write(QStringLiteral("Day 1/DSC_0042.xmp"), "xmp");
    ReviewShoot shoot;
    MediaItem& item = shoot.add("DSC_0042.NEF");
    item.kind = MediaKind::raw;
    item.url = QUrl::fromLocalFile(raw);
    item.companions = {QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(sidecar)};
    show(shoot);
    review->select("DSC_0042.NEF");

    click("reveal");
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !bus->fileManager().calls.empty(); }, 30));
    ASSERT_EQ(bus->fileManager().calls.size(), 1u);
    QStringList uris;
    for (const QString& file : {raw, jpeg, sidecar})
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    EXPECT_EQ(bus->fileManager().calls.front(), uris);
}
