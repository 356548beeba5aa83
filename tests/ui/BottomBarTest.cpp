// The cull's bottom bar on a real session: the tally, the marked hint, a long message, shrink and
// apply progress, and when "Apply…" is enabled.
#include "ui/cull/BottomBar.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "cull/ShrinkClips.h"
#include "media/ByteFormat.h"
#include "support/TempFiles.h"
#include "ui/common/Animations.h"
#include "ui/common/ElidedLabel.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace SheetDriving;

namespace {

// Each test calls show() once its shoot is ready, then changes the session and reads the bar's
// child widgets by object name. The bar is not told to refresh between the two, so every check
// also covers how it follows the session.
class BottomBarTest : public ::testing::Test {
protected:
    void SetUp() override { settle(); }

    // A bar on a cull of `shoot`, laid out at `width`.
    void show(ReviewShoot shoot, int width = 900) {
        review = std::make_unique<ReviewSession>(std::move(shoot));
        bar = std::make_unique<BottomBar>(*review->session);
        // The height comes from the bar's own hint, so a test varies the width alone.
        bar->resize(width, bar->sizeHint().height());
        bar->show();
    }
    QString text(const QString& name) const { return child<QLabel>(bar.get(), name)->text(); }
    // isVisible() is true only when every ancestor is shown as well, which is why show() has to
    // put the bar itself on screen first.
    bool shown(const QString& name) const { return child<QWidget>(bar.get(), name)->isVisible(); }
    QPushButton* apply() const { return child<QPushButton>(bar.get(), QStringLiteral("apply")); }

    std::unique_ptr<ReviewSession> review;
    // Declared after review and so destroyed before it: the session the bar was built on is still
    // there when the bar goes.
    std::unique_ptr<BottomBar> bar;
};

// Names run from IMG_0.JPG to one below the count: shootOf(3) ends at IMG_2.JPG. The tests look
// items up by these names.
ReviewShoot shootOf(int count) {
    ReviewShoot shoot;
    for (int i = 0; i < count; ++i)
        shoot.add(QStringLiteral("IMG_%1.JPG").arg(i));
    return shoot;
}

} // namespace

TEST_F(BottomBarTest, AFreshCullShowsZeroesAsNumbersAndCannotApply) {
    // 1234 is large enough to need a thousands separator, checked in the unreviewed count below.
    show(shootOf(1234));
    EXPECT_EQ(text("keepers"), "0 keepers");
    EXPECT_EQ(text("rejects"), "0 rejects · " + ByteFormat::string(0) + " to free");
    EXPECT_EQ(text("rejects"), "0 rejects · 0 bytes to free");
    EXPECT_EQ(text("unreviewed"), "1,234 unreviewed");
    EXPECT_FALSE(apply()->isEnabled());
    for (const char* hidden : {"markedHint", "message", "shrinkText", "stop", "applyStatus", "applyProgress"})
        EXPECT_FALSE(shown(hidden)) << hidden;
}

TEST_F(BottomBarTest, OnePickOrOneRejectEnablesApply) {
    // The reject comes last on purpose: the checks after the loop read the bar and session of the
    // final round.
    for (const CullFlag flag : {CullFlag::pick, CullFlag::reject}) {
        ReviewShoot shoot = shootOf(3);
        shoot.item("IMG_1.JPG").flag = flag;
        show(shoot);
        EXPECT_TRUE(apply()->isEnabled()) << CullFlags::stored(flag).toStdString();
        // A new spy per round, since show() has replaced the bar. It must be listening before the
        // click.
        QSignalSpy requested(bar.get(), &BottomBar::applyRequested);
        QTest::mouseClick(apply(), Qt::LeftButton);
        EXPECT_EQ(requested.count(), 1);
    }
    // One reject gives the singular word and frees 1000 bytes; the other two of the three photos
    // remain unreviewed.
    EXPECT_EQ(text("rejects"), "1 reject · " + ByteFormat::string(1000) + " to free");
    EXPECT_EQ(text("unreviewed"), "2 unreviewed");

    // The tally follows the session: the reject cleared, nothing is left to apply.
    review->session->setFlag(CullFlag::none, std::vector<QUuid>{review->shoot.id("IMG_1.JPG")});
    EXPECT_EQ(text("rejects"), "0 rejects · 0 bytes to free");
    EXPECT_FALSE(apply()->isEnabled());
}

TEST_F(BottomBarTest, TheHintNeedsTwoMarks) {
    show(shootOf(3));
    review->mark({"IMG_0.JPG"});
    EXPECT_FALSE(shown("markedHint"));
    review->mark({"IMG_0.JPG", "IMG_2.JPG"});
    EXPECT_TRUE(shown("markedHint"));
    EXPECT_EQ(text("markedHint"), "2 selected — P/X applies to all, C compares");
    review->session->setMarked({});
    EXPECT_FALSE(shown("markedHint"));
}

TEST_F(BottomBarTest, ALongMessageStaysOnOneLineAndIsWholeInItsTooltip) {
    show(shootOf(2), 700);
    // Taken before there is a message, to compare with the hint once a long one is set.
    const int height = bar->sizeHint().height();

    // The repeated part alone is 20 × 33 = 660 characters, far more than a 700 pixel bar can show.
    const QString message =
        QStringLiteral("Moved 1,204 rejects to the Trash. Freed 3.1 GB. 17 files could not be moved: ") +
        QStringLiteral("IMG_0001.JPG: Permission denied; ").repeated(20);
    review->session->setLastMessage(message);
    ASSERT_TRUE(shown("message"));
    auto* label = child<ElidedLabel>(bar.get(), QStringLiteral("message"));
    EXPECT_EQ(label->toolTip(), message);
    // The ellipsis stands at the end, so the opening words with the counts are what stays
    // readable.
    EXPECT_TRUE(label->shownText().endsWith(u'…'));
    EXPECT_LT(label->shownText().size(), message.size());
    EXPECT_FALSE(label->shownText().contains(u'\n'));
    EXPECT_EQ(bar->sizeHint().height(), height);
    // The button at the right edge is not pushed out of the bar.
    EXPECT_LE(apply()->geometry().right(), bar->width());
    review->session->setLastMessage(std::nullopt);
    EXPECT_FALSE(shown("message"));
}

TEST_F(BottomBarTest, AMessageWithRoomIsShownWholeAndStillCarriedByItsTooltip) {
    show(shootOf(2), 1100);
    for (const QString& message : {QStringLiteral("Moved 6 rejects to the Trash. Freed 6.4 MB."),
                                   QStringLiteral("Marked 1 item as rejects. Review them, then Apply.")}) {
        review->session->setLastMessage(message);
        // Runs the pending layout now. Otherwise the label could still have the width it had
        // before this message, and be elided for that.
        bar->layout()->activate();
        auto* label = child<ElidedLabel>(bar.get(), QStringLiteral("message"));
        EXPECT_EQ(label->shownText(), message) << qPrintable(label->shownText());
        EXPECT_EQ(label->toolTip(), message);
    }
}

TEST_F(BottomBarTest, ShrinkingCountsFromOneAndKeepsItsLineUntilTheSessionClearsIt) {
    show(shootOf(2));
    // The first number counts from 0 and the text adds one: 0 of 3 reads "video 1 of 3", and 2 of
    // 3 further down reads "video 3 of 3".
    review->session->setShrinkProgress(ShrinkProgress{0, 3, 0.25});
    EXPECT_EQ(text("shrinkText"), "Shrinking video 1 of 3");
    auto* progress = child<QProgressBar>(bar.get(), QStringLiteral("shrinkProgress"));
    // Compares the filled share, not the raw value, so the bar is free to use any range.
    EXPECT_DOUBLE_EQ(
        double(progress->value() - progress->minimum()) / (progress->maximum() - progress->minimum()), 0.25);
    review->session->setShrinkProgress(ShrinkProgress{2, 3, 1.0});
    EXPECT_EQ(text("shrinkText"), "Shrinking video 3 of 3");
    // Stop leaves the line until the session clears the progress.
    QTest::mouseClick(child<QPushButton>(bar.get(), QStringLiteral("stop")), Qt::LeftButton);
    EXPECT_TRUE(shown("shrinkText"));
    review->session->setShrinkProgress(std::nullopt);
    EXPECT_FALSE(shown("shrinkText"));
    EXPECT_FALSE(shown("stop"));
}

TEST_F(BottomBarTest, ApplyingShowsTheStatusAndAtLeastOneStep) {
    show(shootOf(2));
    review->session->setStatusText(QStringLiteral("Moving 3 rejects…"));
    // A QProgressBar whose minimum and maximum are both 0 turns into a busy indicator. A total of
    // 0 must therefore still give a maximum of 1.
    review->session->setProgressTotal(0);
    review->session->setPhase(CullSession::Phase::applying);
    EXPECT_TRUE(shown("applyStatus"));
    EXPECT_EQ(text("applyStatus"), "Moving 3 rejects…");
    auto* progress = child<QProgressBar>(bar.get(), QStringLiteral("applyProgress"));
    EXPECT_EQ(progress->maximum(), 1);
    EXPECT_EQ(progress->value(), 0);
    // The total goes up before the count: a QProgressBar ignores values outside its range, and 2
    // does not fit while the maximum is 1.
    review->session->setProgressTotal(3);
    review->session->setProgressDone(2);
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_EQ(progress->value(), 2);
    // Shrinking and applying show side by side.
    review->session->setShrinkProgress(ShrinkProgress{0, 1, 0});
    EXPECT_TRUE(shown("shrinkText"));
    EXPECT_TRUE(shown("applyProgress"));
    review->session->setPhase(CullSession::Phase::ready);
    EXPECT_FALSE(shown("applyStatus"));
}

TEST_F(BottomBarTest, StopCancelsARunningShrink) {
    TempFolder folder;
    std::vector<MediaItem> videos;
    for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
        const QString path = folder.file(name);
        ASSERT_TRUE(ShrinkClips::writeLossless(path, 8)) << "ffmpeg could not make " << name;
        videos.push_back(ShrinkClips::video(path));
    }
    // The session starts empty; install() below brings in the clips, which are real files that
    // ffmpeg can work on.
    show(ReviewShoot());
    review->session->install(videos, {}, false);
    review->session->shrinkVideos({videos[0].id, videos[1].id, videos[2].id});
    // Checked without running the event loop, so shrinkVideos() has to publish its first progress
    // before it returns.
    ASSERT_TRUE(shown("stop"));
    EXPECT_EQ(text("shrinkText"), "Shrinking video 1 of 3");
    QTest::mouseClick(child<QPushButton>(bar.get(), QStringLiteral("stop")), Qt::LeftButton);
    // Cancelling finishes later, in the event loop. Cleared progress is the sign that the run has
    // ended, and only then are the message and the folder final.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !review->session->shrinkProgress(); }));
    EXPECT_FALSE(shown("shrinkText"));
    ASSERT_TRUE(review->session->lastMessage());
    EXPECT_TRUE(review->session->lastMessage()->startsWith("Shrank "))
        << review->session->lastMessage()->toStdString();
    // Stopped before the last video: at most the copy under way when Stop came is kept.
    EXPECT_LT(QDir(folder.path()).entryList({"* (HEVC).mov"}, QDir::Files).size(), 2);
}
