// The loupe on a real session: the bar's flag, group chip and best mark as the selection and its
// flag change, and each way of closing it asking to close exactly once.
#include "ui/cull/LoupeView.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "support/EventLoop.h"
#include "support/TempFiles.h"
#include "ui/common/Colors.h"
#include "ui/common/ThumbView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace SheetDriving;

namespace {

// Stands for the workspace: hosts the loupe and counts the keys that reach it.
class Host : public QWidget {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
    }
};

class LoupeViewTest : public ::testing::Test {
protected:
    void SetUp() override { settle(); }

    void show(ReviewShoot shoot) {
        host.reset();
        review = std::make_unique<ReviewSession>(std::move(shoot));
        host = std::make_unique<Host>();
        host->resize(1000, 700);
        loupe = new LoupeView(*review->session, host.get());
        loupe->setGeometry(host->rect());
        host->show();
    }
    bool visible(const QString& name) const { return child<QWidget>(loupe, name)->isVisibleTo(loupe); }
    QString text(const QString& name) const { return child<QLabel>(loupe, name)->text(); }
    // The status shown at the right of the bar: the flag's label or the key reminder.
    QString status() const {
        QStringList out;
        if (visible("keep")) out << text("keepText");
        if (visible("reject")) out << text("rejectText");
        if (visible("keys")) out << text("keys");
        return out.join(u'|');
    }

    std::unique_ptr<ReviewSession> review;
    std::unique_ptr<Host> host;
    LoupeView* loupe = nullptr;
};

} // namespace

TEST_F(LoupeViewTest, TheKeyReminderGivesWayToTheFlagAtOnce) {
    ReviewShoot shoot;
    shoot.addAll({"a.JPG", "b.JPG"});
    show(shoot);
    review->select("a.JPG");
    EXPECT_EQ(child<ElidedLabel>(loupe, "name")->text(), "a.JPG");
    EXPECT_EQ(status(), "P keep · X reject · ←/→ next · Esc close");

    // As the keyboard does it: the selection, no list, no advance.
    review->session->setFlag(CullFlag::pick);
    EXPECT_EQ(status(), "Keep");
    EXPECT_EQ(child<QLabel>(loupe, "keepSymbol")->property("symbol"), "checkmark.circle.fill");
    review->session->setFlag(CullFlag::reject);
    EXPECT_EQ(status(), "Reject");

    // Moving the selection replaces the whole content.
    review->select("b.JPG");
    EXPECT_EQ(child<ElidedLabel>(loupe, "name")->text(), "b.JPG");
    EXPECT_EQ(status(), "P keep · X reject · ←/→ next · Esc close");
    EXPECT_EQ(child<ThumbView>(loupe, "picture")->loadKey().section(u'|', 1, 1), "2600");
    EXPECT_FALSE(text("date").contains("file date"));
}

// Moving on from a shown picture to one still loading never shows the first under the second's
// name: the loupe waits with its spinner, then shows the new picture.
TEST_F(LoupeViewTest, TheNextItemNeverShowsThePreviousPicture) {
    TempFolder folder;
    ReviewShoot shoot;
    for (const auto& [name, colour] :
         {std::pair{"red.JPG", QColor(Qt::red)}, {"blue.JPG", QColor(Qt::blue)}}) {
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(folder.file(name), "JPEG", 95));
        shoot.add(name).url = QUrl::fromLocalFile(folder.file(name));
    }
    show(shoot);
    auto* picture = child<ThumbView>(loupe, "picture");
    review->select("red.JPG");
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !picture->image().isNull(); }));
    EXPECT_GT(picture->image().pixelColor(10, 10).red(), 200);

    review->select("blue.JPG");
    EXPECT_EQ(child<ElidedLabel>(loupe, "name")->text(), "blue.JPG");
    EXPECT_TRUE(picture->image().isNull());
    EXPECT_TRUE(picture->showsSpinner());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !picture->image().isNull(); }));
    EXPECT_GT(picture->image().pixelColor(10, 10).blue(), 200);
}

TEST_F(LoupeViewTest, TheGroupChipNamesKindPlaceAndCountInTheKindsColour) {
    ReviewShoot shoot;
    shoot.addAll({"b1.JPG", "b2.JPG", "b3.JPG", "b4.JPG", "b5.JPG", "lone.JPG", "s1.HEIC", "s2.HEIC"});
    shoot.group(GroupKind::burst, {"b1.JPG", "b2.JPG", "b3.JPG", "b4.JPG", "b5.JPG"},
                QStringLiteral("b3.JPG"));
    shoot.group(GroupKind::sameImage, {"s1.HEIC", "s2.HEIC"});
    show(shoot);

    review->select("lone.JPG");
    EXPECT_FALSE(visible("groupChip"));
    EXPECT_FALSE(visible("best"));

    review->select("b3.JPG");
    EXPECT_TRUE(visible("groupChip"));
    EXPECT_EQ(text("groupChip"), "Burst 3/5");
    EXPECT_TRUE(visible("best"));
    EXPECT_EQ(text("bestText"), "Best");

    review->select("s2.HEIC");
    EXPECT_EQ(text("groupChip"), "Same photo, different extras 2/2");
    EXPECT_FALSE(visible("best"));

    // The count is the group's whole member list, members gone from the cull included; an item the
    // list does not name stands first.
    const MediaGroup burst =
        review->session->groups().value(*review->session->item(review->shoot.id("b1.JPG"))->groupID);
    MediaItem outsider = *review->session->item(review->shoot.id("lone.JPG"));
    EXPECT_EQ(LoupeView::groupChipText(outsider, burst), "Burst 1/5");
    std::vector<MediaItem> rest;
    for (const MediaItem& item : review->session->items())
        if (item.id != review->shoot.id("b1.JPG")) rest.push_back(item);
    review->session->install(rest, review->shoot.groups, true);
    review->select("b5.JPG");
    EXPECT_EQ(text("groupChip"), "Burst 5/5");
}

TEST_F(LoupeViewTest, CloseDoubleClickAndEscapeEachCloseOnce) {
    ReviewShoot shoot;
    shoot.add("a.JPG");
    show(shoot);
    review->select("a.JPG");
    QSignalSpy closes(loupe, &LoupeView::closeRequested);

    QTest::mouseClick(child<QPushButton>(loupe, "close"), Qt::LeftButton);
    EXPECT_EQ(closes.count(), 1);

    QTest::mouseDClick(child<ThumbView>(loupe, "picture"), Qt::LeftButton);
    EXPECT_EQ(closes.count(), 2);
    QTest::mouseDClick(loupe, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closes.count(), 3);

    // Esc belongs to the workspace's key map: the loupe binds nothing to it and passes the press on,
    // so the one press reaches the workspace once and the loupe asks for nothing itself.
    EXPECT_TRUE(loupe->findChildren<QShortcut*>().isEmpty());
    EXPECT_TRUE(child<QPushButton>(loupe, "close")->shortcut().isEmpty());
    for (QWidget* widget : loupe->findChildren<QWidget*>())
        EXPECT_TRUE(widget->actions().isEmpty()) << widget->objectName().toStdString();
    QTest::keyClick(loupe, Qt::Key_Escape);
    EXPECT_EQ(host->escapes, 1);
    EXPECT_EQ(closes.count(), 3);
}
