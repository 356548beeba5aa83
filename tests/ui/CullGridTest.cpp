// The cull grid on real widgets: its columns, clicks, scrolling, model updates, empty text, cloud
// banner, thumbnails and cell menu.
#include "ui/cull/CullGrid.h"
#include "analysis/ImageAnalyzer.h"
#include "cull/ReviewSession.h"
#include "media/ThumbnailProvider.h"
#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/CellMenu.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/GridCell.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Names are padded to four digits, so shootOf(3) holds p0000, p0001 and p0002. Under no filter,
// item i sits at row i, which the tests rely on when they pair a name with a row number. A count
// of 0 gives an empty shoot.
ReviewShoot shootOf(int count) {
    ReviewShoot shoot;
    for (int i = 0; i < count; ++i)
        shoot.add(QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0')));
    return shoot;
}

// Has to build exactly the text shootOf uses, because the tests look items up by it: nameAt(40) is
// "p0040". Change the padding in both places or the lookups miss.
QString nameAt(int i) {
    return QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
}

// A grid shown at a fixed size on a review session, animations off.
struct ShownGrid {
    // Animations go off before the grid exists, so a later selection scrolls to its end position
    // at once and a test can read the scroll bar straight after select(). A test that wants
    // animation has to turn it on after building its ShownGrid, since this constructor would
    // switch it off again.
    explicit ShownGrid(ReviewShoot shoot, QSize size = {1000, 700}) : review(std::move(shoot)) {
        Animations::setEnabled(false);
        grid = std::make_unique<CullGrid>(*review.session);
        grid->resize(size);
        grid->show();
        settle();
    }
    // Queued events run first, because a resize can leave work waiting there; the pending layout
    // is then carried out, so visualRect answers for the new size and list. Call this after a
    // resize, a new tile size or a new list, before reading geometry.
    void settle() {
        QCoreApplication::processEvents();
        grid->view()->layoutPending();
    }
    // The point is in viewport coordinates and moves as the grid scrolls, so take it just before
    // use. An item the filter hides has no row: that fails the test, and value_or falls back to
    // row 0 so that the function can still return a point.
    QPoint centre(const QString& name) const {
        const auto row = grid->model()->row(review.shoot.id(name));
        EXPECT_TRUE(row.has_value()) << name.toStdString();
        return grid->view()->visualRect(grid->model()->index(row.value_or(0))).center();
    }
    // How many rows share the first row's top edge.
    int firstLineCount() const {
        // Counts the tiles the view really placed on its first line, independent of what columns()
        // claims. The result is capped by the number of items: four items in a wide grid give 4,
        // whatever the column count.
        const int top = grid->view()->visualRect(grid->model()->index(0)).top();
        int n = 0;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->view()->visualRect(grid->model()->index(row)).top() == top) ++n;
        return n;
    }
    // In a Qt item view the viewport receives the mouse and shows the items, and visualRect uses
    // its coordinates. Clicks and grabs therefore go here and not to the view itself.
    QWidget* viewport() const { return grid->view()->viewport(); }

    // Declared before the grid because the grid is built on *review.session. Members are destroyed
    // in reverse order, so the grid goes first and never outlives the session it was given.
    ReviewSession review;
    std::unique_ptr<CullGrid> grid;
};

} // namespace

// 1084 and 1083 pin the step from five columns to six to a single pixel: six tiles of 170 with 8
// of spacing each take 6 × 178 = 1068, and 16 more are needed on top. Widths of 0 and 300, too
// narrow for even one tile, still give 1, so callers can divide by the count.
TEST(CullGridColumns, CountFromWidthThumbnailAndSpacing) {
    const struct {
        double width, thumb, spacing;
        int n;
    } cases[] = {
        {1000, 170, 8, 5}, {300, 320, 8, 1},  {0, 170, 8, 1},
        {1084, 170, 8, 6}, {1083, 170, 8, 5}, {1400, 110, 8, 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CullGrid::columnCount(c.width, c.thumb, c.spacing), c.n) << c.width << " " << c.thumb;
}

TEST(CullGridColumns, TheViewLaysOutExactlyTheCountItAnnounces) {
    ShownGrid shown(shootOf(80));
    // Listening starts after the grid has settled, so the spy holds changes caused by the cases
    // below and not the first layout. It may still be empty after the first case, if that case
    // keeps the starting count, hence the check before last().
    QSignalSpy announced(shown.grid.get(), &CullGrid::columnsChanged);
    const struct {
        int width;
        double thumb;
    } cases[] = {{1000, 170}, {1300, 170}, {1300, 110}, {640, 320}, {300, 320}, {1000, 320}, {999, 120}};
    for (const auto& c : cases) {
        // Tile size and width change in two steps with one settle() after both, so a count between
        // the old and new one may be announced on the way. That is why the number of announcements
        // is only bounded from below, while the last one has to match exactly.
        shown.review.session->setThumbSize(c.thumb);
        shown.grid->resize(c.width, 700);
        shown.settle();
        // The expected count comes from the view's full width, not the viewport's, which shrinks
        // when a scroll bar shows. Were the viewport's width used, the bar appearing could change
        // the count that made it appear.
        const int n = CullGrid::columnCount(shown.grid->view()->width(), c.thumb, 8);
        EXPECT_EQ(shown.grid->columns(), n) << c.width << " " << c.thumb;
        // With 80 items the first line is full in every case, so its length equals the column
        // count. A shoot smaller than one line would make this check fail for a correct layout.
        EXPECT_EQ(shown.firstLineCount(), n) << c.width << " " << c.thumb;
        if (!announced.isEmpty()) {
            EXPECT_EQ(announced.last().at(0).toInt(), n);
        }
    }
    // Only changes of the count are announced.
    EXPECT_GE(announced.size(), 5);
    // Compares neighbours only: a count may come back later, but the same count twice in a row
    // means a resize was announced that changed nothing for listeners.
    for (qsizetype i = 1; i < announced.size(); ++i)
        EXPECT_NE(announced.at(i).at(0), announced.at(i - 1).at(0));
}

// A grid whose tiles all fit has no scroll bar; one that overflows has it, and its tiles are the
// same size either way.
TEST(CullGridColumns, TheScrollBarShowsOnlyWhenTheTilesOverflow) {
    ShownGrid few(shootOf(4));
    EXPECT_FALSE(few.grid->view()->verticalScrollBar()->isVisible());
    ShownGrid many(shootOf(80));
    EXPECT_TRUE(many.grid->view()->verticalScrollBar()->isVisible());
    // Equal cell size and column count show that room for the scroll bar does not depend on
    // whether it is visible; otherwise tiles would jump as a filter shortens the list.
    EXPECT_EQ(few.grid->view()->gridSize(), many.grid->view()->gridSize());
    EXPECT_EQ(few.grid->columns(), many.grid->columns());
    EXPECT_EQ(few.firstLineCount(), 4);
}

// The scroll bar keeps its groove drawn and copies it under the slider: at every slider position it
// looks exactly as the application's style draws it.
TEST(CullGridScrolling, TheScrollBarLooksAsTheApplicationStyleDrawsIt) {
    ShownGrid shown(shootOf(300));
    QScrollBar* bar = shown.grid->view()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QStyle* own = bar->style();
    // Without this the two grabs below would come from one and the same style, and the comparison
    // would pass without testing anything.
    ASSERT_NE(own, QApplication::style());
    for (const int value : {0, bar->maximum() / 3, bar->maximum()}) {
        bar->setValue(value);
        const QImage kept = bar->grab().toImage();
        // The same bar, at the same value and size, is drawn a second time with the application's
        // style, so the style is the only difference between the images. Its own style has to be
        // put back before the next value, or the next "kept" image would be the application's too.
        bar->setStyle(QApplication::style());
        const QImage drawn = bar->grab().toImage();
        bar->setStyle(own);
        EXPECT_EQ(kept, drawn) << value;
    }
}

// The selection follows the click in every case, even when Ctrl takes the mark off the clicked
// item: with p0000 and p0001 marked, a Ctrl click on p0001 leaves only p0000 marked but selects
// p0001.
TEST(CullGridClicks, PlainClickClearsMarksAndCtrlClickTogglesOne) {
    ShownGrid shown(shootOf(6));
    ReviewSession& r = shown.review;
    r.mark({nameAt(0), nameAt(1), nameAt(2)});
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, {}, shown.centre(nameAt(3)));
    EXPECT_EQ(r.marked(), QString());
    EXPECT_EQ(r.selection(), nameAt(3));

    r.mark({nameAt(0), nameAt(1)});
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, Qt::ControlModifier, shown.centre(nameAt(1)));
    EXPECT_EQ(r.marked(), nameAt(0));
    EXPECT_EQ(r.selection(), nameAt(1));
    QTest::mouseClick(shown.viewport(), Qt::LeftButton, Qt::ControlModifier, shown.centre(nameAt(4)));
    EXPECT_EQ(r.marked(), nameAt(0) + u' ' + nameAt(4));
    EXPECT_EQ(r.selection(), nameAt(4));
}

TEST(CullGridClicks, DoubleClickSelectsAndOpensTheLoupeTogglingAMarkOnce) {
    ShownGrid shown(shootOf(6));
    ReviewSession& r = shown.review;
    QSignalSpy loupe(shown.grid.get(), &CullGrid::openLoupe);
    // Going through the window instead of the viewport lets Qt build the whole click sequence and
    // find the widget itself. The handle exists only once the widget has been shown, and positions
    // have to be mapped to window coordinates.
    QWindow* window = shown.grid->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const auto inWindow = [&](const QString& name) {
        return shown.viewport()->mapTo(shown.grid->window(), shown.centre(name));
    };

    // Through the platform's event path: press, release, press, double click, release.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::ControlModifier, inWindow(nameAt(2)));
    // The sequence holds two presses. If both toggled, the mark would be set and taken off again,
    // and this would read as empty; one mark means that only one of them counted.
    EXPECT_EQ(r.marked(), nameAt(2));
    EXPECT_EQ(r.selection(), nameAt(2));
    EXPECT_EQ(loupe.size(), 1);

    QTest::mouseDClick(window, Qt::LeftButton, {}, inWindow(nameAt(4)));
    // A plain double click acts like a plain click first, clearing the mark left by the Ctrl one.
    // The loupe count below is the running total of both double clicks.
    EXPECT_EQ(r.marked(), QString());
    EXPECT_EQ(r.selection(), nameAt(4));
    EXPECT_EQ(loupe.size(), 2);
}

TEST(CullGridScrolling, SelectionOutOfViewScrollsJustFarEnough) {
    ShownGrid shown(shootOf(300), {1000, 600});
    QScrollBar* bar = shown.grid->view()->verticalScrollBar();
    const int height = shown.viewport()->height();
    ASSERT_EQ(bar->value(), 0);
    // Asks the view again on each call, because a cell's rectangle is relative to the viewport and
    // shifts with every scroll. A rectangle stored before select() would be stale.
    const auto cellOf = [&](int i) { return shown.grid->view()->visualRect(shown.grid->model()->index(i)); };

    shown.review.select(nameAt(100));
    EXPECT_GT(bar->value(), 0);
    // QRect::bottom() is the last row of pixels inside the rectangle, so a cell flush with the
    // lower edge of a 600 pixel viewport ends at 599. Coming from above, the view stops as soon as
    // the whole cell shows.
    EXPECT_EQ(cellOf(100).bottom(), height - 1) << "lands at the bottom edge";

    const int before = bar->value();
    shown.review.select(nameAt(99)); // on the same line: already in view
    EXPECT_EQ(bar->value(), before);

    // Item 40 lies above the visible part, so the view scrolls up and stops when the cell's top
    // meets the upper edge: the scroll is the shortest one in both directions.
    shown.review.select(nameAt(40));
    EXPECT_EQ(cellOf(40).top(), 0) << "lands at the top edge";

    shown.review.session->setSelection(std::nullopt);
    EXPECT_EQ(cellOf(40).top(), 0) << "no selection, no scroll";
}

TEST(CullGridScrolling, AnimatedScrollEndsAtTheSameSpot) {
    ShownGrid shown(shootOf(300), {1000, 600});
    Animations::setEnabled(true);
    shown.review.select(nameAt(100));
    const QRect cell = [&] { return shown.grid->view()->visualRect(shown.grid->model()->index(100)); }();
    (void)cell;
    // The scroll now takes time, so the position is polled. The rectangle is read anew on each
    // pass, and the target is the bottom edge, as in the scroll without animation.
    ASSERT_TRUE(EventLoop::waitUntil([&] {
        return shown.grid->view()->visualRect(shown.grid->model()->index(100)).bottom() ==
               shown.viewport()->height() - 1;
    }));
    // The switch is shared by the whole process, so it goes back to off for whatever runs next.
    Animations::setEnabled(false);
}

TEST(CullGridModelUpdates, AFlagChangeRepaintsItsRowWithoutResetOrScroll) {
    ShownGrid shown(shootOf(300), {1000, 600});
    ReviewSession& r = shown.review;
    // Selecting first moves the view away from the top. At position 0 a reset or jump back to the
    // start would go unnoticed, which is also why the position is asserted to be above 0.
    r.select(nameAt(150));
    QScrollBar* bar = shown.grid->view()->verticalScrollBar();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    const qint64 resets = shown.grid->model()->resetCount();
    // Attached after select(), so the repaint that the selection itself may cause is not counted
    // with the flag's.
    QSignalSpy changed(shown.grid->model(), &CullGridModel::dataChanged);

    r.session->setFlag(CullFlag::pick, std::vector<QUuid>{r.shoot.id(nameAt(151))}, false);
    EXPECT_EQ(shown.grid->model()->resetCount(), resets);
    EXPECT_EQ(bar->value(), scrolled);
    ASSERT_EQ(changed.size(), 1);
    // The first two arguments of dataChanged are the top left and bottom right index. Both at row
    // 151 means that one tile is repainted and its neighbours are left alone.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 151);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 151);

    // Marks repaint the rows they touch.
    changed.clear();
    r.mark({nameAt(10), nameAt(11)});
    // Two adjacent rows arrive as one signal covering 10 to 11, not as one signal for each row.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 10);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 11);
}

// Only a change of the selection scrolls: a new list (a filter, a flag from the cell menu that
// takes an item out of the filter) leaves the rows where the user scrolled them.
TEST(CullGridModelUpdates, ANewListResetsWithoutScrollingToTheSelection) {
    ReviewShoot shoot = shootOf(300);
    for (int i = 0; i < 300; i += 2)
        shoot.item(nameAt(i)).flag = CullFlag::pick;
    ShownGrid shown(std::move(shoot), {1000, 600});
    ReviewSession& r = shown.review;
    QScrollBar* bar = shown.grid->view()->verticalScrollBar();
    // The even items are picks, so p0280 stays in the list under the picks filter. The selection
    // is thus still there to scroll to, and an unmoved bar shows that the grid chose not to.
    r.select(nameAt(280));
    ASSERT_GT(bar->value(), 0);
    bar->setValue(600); // the user scrolls back up, away from the selection
    const qint64 resets = shown.grid->model()->resetCount();

    r.session->setFilter(CullFilter::picks);
    // The new list has to be laid out before the bar is read, since its range comes from the
    // layout. 150 tiles still overflow far enough for 600 to stay a valid position.
    shown.settle();
    EXPECT_EQ(shown.grid->model()->resetCount(), resets + 1);
    EXPECT_EQ(shown.grid->model()->rowCount(), 150);
    EXPECT_EQ(bar->value(), 600);

    // Rejecting a shown pick from its menu under the picks filter changes the list: a reset, and
    // still no jump.
    r.session->setFlag(CullFlag::reject, std::vector<QUuid>{r.shoot.id(nameAt(0))}, false);
    shown.settle();
    // p0000 is now a reject and drops out of the picks, leaving 149 rows and moving each later
    // item up by one.
    EXPECT_EQ(shown.grid->model()->rowCount(), 149);
    EXPECT_EQ(shown.grid->model()->resetCount(), resets + 2);
    EXPECT_EQ(bar->value(), 600);

    // A new selection still scrolls, on the new list.
    r.select(nameAt(282));
    // Row 140 is p0282: as the 142nd even item it had row 141, and the loss of p0000 moved it up
    // by one. The cell only has to be fully in view, at whichever edge.
    const QRect cell = shown.grid->view()->visualRect(shown.grid->model()->index(140));
    EXPECT_GE(cell.top(), 0);
    EXPECT_LE(cell.bottom(), shown.viewport()->height() - 1);
}

TEST(CullGridEmptyAndBanner, EmptyTextNamesTheFilterAndTheBannerCountsCloudItems) {
    ReviewShoot shoot = shootOf(5);
    for (int i : {1, 2, 3})
        shoot.item(nameAt(i)).issues.insert(MediaIssues::cloudOnly);
    // The issues have to be in the shoot before the session is built from it. The grid also has to
    // be really shown, because isVisible() is false for a child of a hidden window.
    ShownGrid shown(std::move(shoot));
    CullSession& session = *shown.review.session;

    // Neither filter matches an item here. The three cloud items exist all the same, so the hidden
    // banner shows that it depends on the filter and not just on their presence.
    for (CullFilter filter : {CullFilter::rejects, CullFilter::eyesClosed}) {
        session.setFilter(filter);
        EXPECT_TRUE(shown.grid->emptyText()->isVisible());
        EXPECT_EQ(shown.grid->emptyText()->text(),
                  QStringLiteral("Nothing in “%1”.").arg(CullFilters::label(filter)));
        EXPECT_FALSE(shown.grid->banner()->isVisible());
        EXPECT_EQ(shown.grid->model()->rowCount(), 0);
    }

    session.setFilter(CullFilter::cloudOnly);
    EXPECT_FALSE(shown.grid->emptyText()->isVisible());
    EXPECT_TRUE(shown.grid->banner()->isVisible());
    // Items 1, 2 and 3 carry the issue, so the button counts 3 of the 5. The text is read with no
    // settle() in between: it has to be current when setFilter returns.
    EXPECT_EQ(shown.grid->downloadButton()->text(), QStringLiteral("Download 3"));
    EXPECT_LT(shown.grid->banner()->geometry().bottom(), shown.grid->view()->geometry().top());

    session.setFilter(CullFilter::all);
    EXPECT_FALSE(shown.grid->banner()->isVisible());
    EXPECT_FALSE(shown.grid->emptyText()->isVisible());
}

TEST(CullGridEmptyAndBanner, CloudFilterWithoutCloudItemsShowsOnlyTheEmptyText) {
    ShownGrid shown(shootOf(3));
    shown.review.session->setFilter(CullFilter::cloudOnly);
    EXPECT_TRUE(shown.grid->emptyText()->isVisible());
    // The label is spelled out here, while the test above takes it from CullFilters::label, so a
    // change of the label's wording shows up in this test.
    EXPECT_EQ(shown.grid->emptyText()->text(), QStringLiteral("Nothing in “In iCloud only”."));
    EXPECT_FALSE(shown.grid->banner()->isVisible());
}

namespace {

// A shoot of one item, "red": a red JPEG of `size` written into `folder`.
ReviewShoot redShoot(const QTemporaryDir& folder, QSize size) {
    const QString path = folder.filePath(QStringLiteral("red.jpg"));
    QImage red(size, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    // EXPECT and not ASSERT, because googletest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(red.save(path, "JPEG", 95));
    ReviewShoot shoot;
    shoot.add(QStringLiteral("red")).url = QUrl::fromLocalFile(path);
    return shoot;
}

} // namespace

TEST(CullGridThumbnails, AnArrivingThumbnailIsPaintedInItsTile) {
    // Declared first so that it is destroyed last: QTemporaryDir deletes its files when it goes,
    // and the grid may read the picture for as long as it lives.
    QTemporaryDir folder;
    ReviewShoot shoot = redShoot(folder, {640, 480});
    ShownGrid shown(std::move(shoot), {600, 400});
    const QPoint centre = shown.centre(QStringLiteral("red"));

    ASSERT_TRUE(EventLoop::waitUntil([&] {
        // The thumbnail arrives some time after the grid is shown, so the viewport is grabbed
        // again on each pass. The thresholds leave room around the written (220, 20, 20), as JPEG
        // and scaling shift colours a little.
        const QColor c = shown.viewport()->grab().toImage().pixelColor(centre);
        return c.red() > 180 && c.green() < 60;
    }));
}

TEST(CullGridThumbnails, ANewTileSizeShowsThePictureFittedToTheNewFrameWithRoundedCorners) {
    QTemporaryDir folder;
    ReviewShoot shoot = redShoot(folder, {600, 600});
    ShownGrid shown(std::move(shoot), {900, 700});
    const auto red = [](QColor c) { return c.red() > 180 && c.green() < 60; };
    // The square picture fills its whole frame: red a pixel inside each edge, not in the rounded corner.
    const auto filled = [&] {
        // The frame is computed on every pass, since a new tile size moves it. For a frame from
        // (0, 0) to (200, 200), the points sampled are the centre, (198, 100) near the right edge
        // and (199, 199), the last pixel of the corner. An unrounded picture fails at the corner,
        // one too small for the frame at the edge.
        const QRectF frame = GridCell::pictureFrame(
            shown.grid->delegate()->tileIn(shown.grid->view()->visualRect(shown.grid->model()->index(0))));
        const QImage shot = shown.viewport()->grab().toImage();
        const QPoint inner = frame.bottomRight().toPoint() - QPoint(2, frame.height() / 2);
        return red(shot.pixelColor(frame.center().toPoint())) && red(shot.pixelColor(inner)) &&
               !red(shot.pixelColor(frame.bottomRight().toPoint() - QPoint(1, 1)));
    };
    // The first picture has to be up before the size changes, so that the loop tests replacing a
    // shown picture and not a first arrival. 260 and then 120 makes the second step a shrink.
    ASSERT_TRUE(EventLoop::waitUntil(filled));
    for (const double size : {260.0, 120.0}) {
        shown.review.session->setThumbSize(size);
        shown.settle();
        ASSERT_TRUE(EventLoop::waitUntil(filled)) << size;
    }
}

namespace {

// The menu's entries, "|" for a divider.
QString entries(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return out.join(QStringLiteral(", "));
}

// Matches the whole text, shortcut letter included, and gives null if there is no such entry. The
// tests trigger the result directly, so a reworded entry has to be changed there too.
QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

} // namespace

TEST(CellMenuEntries, EachKindGetsItsSections) {
    ReviewShoot shoot;
    shoot.add(QStringLiteral("photo"));
    MediaItem& libraryVideo = shoot.add(QStringLiteral("libvideo"));
    libraryVideo.kind = MediaKind::video;
    libraryVideo.photosID = QStringLiteral("ABC/L0/001");
    MediaItem& video = shoot.add(QStringLiteral("video"));
    video.kind = MediaKind::video;
    shoot.add(QStringLiteral("burst1"));
    shoot.add(QStringLiteral("burst2"));
    // The video joins the burst so that a single item gets every section, which fixes their order:
    // flags, group, shrink, files.
    shoot.group(GroupKind::burst,
                {QStringLiteral("burst1"), QStringLiteral("burst2"), QStringLiteral("video")},
                QStringLiteral("burst1"));
    ReviewSession review(shoot);
    const auto menuOf = [&](const QString& name) {
        // The menu is a temporary that lives until entries() has returned its string, so no menu
        // outlasts the call.
        return entries(CellMenu(*review.session, *review.session->item(review.shoot.id(name))));
    };

    const QString flags = QStringLiteral("Keep (P), Reject (X), Clear Flag (U)");
    const QString files = QStringLiteral("|, Show in File Manager, Open");
    const QString group = QStringLiteral("|, Keep Best of Group, Reject Rest (B), Compare Group (C)");
    // An item with a photosID gets the flags alone: neither the file entries nor, although it is a
    // video, the shrink entry. Each further section brings its own leading divider, hence the "|"
    // at the start of the strings above.
    EXPECT_EQ(menuOf(QStringLiteral("libvideo")), flags);
    EXPECT_EQ(menuOf(QStringLiteral("photo")), flags + QStringLiteral(", ") + files);
    EXPECT_EQ(menuOf(QStringLiteral("burst2")),
              flags + QStringLiteral(", ") + group + QStringLiteral(", ") + files);
    EXPECT_EQ(menuOf(QStringLiteral("video")),
              flags + QStringLiteral(", ") + group +
                  QStringLiteral(", |, Shrink to HEVC (keeps the original), ") + files);
}

TEST(CellMenuEntries, FlagsActOnTheClickedItemAloneAndNeverToggle) {
    ReviewShoot shoot;
    shoot.addAll({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Starting as a pick is the point: the P key would take the flag off again, while the menu's
    // Keep leaves it. In flags(), "-" is no flag, P a pick and R a reject.
    shoot.item(QStringLiteral("b")).flag = CullFlag::pick;
    ReviewSession review(shoot);
    review.mark({QStringLiteral("a"), QStringLiteral("c")});
    review.select(QStringLiteral("a"));

    CellMenu menu(*review.session, *review.session->item(review.shoot.id(QStringLiteral("b"))));
    entry(menu, QStringLiteral("Keep (P)"))->trigger();
    EXPECT_EQ(review.flags(), QStringLiteral("a- bP c-"));
    entry(menu, QStringLiteral("Reject (X)"))->trigger();
    EXPECT_EQ(review.flags(), QStringLiteral("a- bR c-"));
    entry(menu, QStringLiteral("Clear Flag (U)"))->trigger();
    EXPECT_EQ(review.flags(), QStringLiteral("a- b- c-"));
    // The menu neither moves the selection on, as the keys can, nor touches the marks, although
    // the clicked item was not among them.
    EXPECT_EQ(review.selection(), QStringLiteral("a"));
    EXPECT_EQ(review.marked(), QStringLiteral("a c"));
}

TEST(CellMenuEntries, GroupEntriesKeepBestAndCompareWithMarksPreferred) {
    ReviewShoot shoot;
    shoot.addAll({QStringLiteral("x"), QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                  QStringLiteral("y")});
    shoot.group(GroupKind::burst, {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")},
                QStringLiteral("b2"));
    ReviewSession review(shoot);
    // A copy, so the menus below start from the same item whatever the session does in the
    // meantime.
    const MediaItem b3 = *review.session->item(review.shoot.id(QStringLiteral("b3")));

    review.mark({QStringLiteral("x"), QStringLiteral("y")});
    CellMenu(*review.session, b3).actions(); // building alone changes nothing
    EXPECT_EQ(review.flags(), QStringLiteral("x- b1- b2- b3- y-"));
    CellMenu marked(*review.session, b3);
    entry(marked, QStringLiteral("Compare Group (C)"))->trigger();
    EXPECT_EQ(review.selection(), QStringLiteral("b3"));
    // The marks win over the clicked item's group: x and y are compared although the menu belongs
    // to b3, which merely becomes the selection.
    EXPECT_EQ(review.shoot.names(review.session->compareIDs()).join(u' '), QStringLiteral("x y"));

    review.session->setMarked({});
    CellMenu alone(*review.session, b3);
    entry(alone, QStringLiteral("Compare Group (C)"))->trigger();
    // Without marks the whole group is compared, its best item first: b2, then b1 and b3 in group
    // order.
    EXPECT_EQ(review.shoot.names(review.session->compareIDs()).join(u' '), QStringLiteral("b2 b1 b3"));

    entry(alone, QStringLiteral("Keep Best of Group, Reject Rest (B)"))->trigger();
    EXPECT_EQ(review.flags(), QStringLiteral("x- b1R b2P b3R y-"));
}

TEST(CellMenuEntries, ShowInFileManagerRevealsTheItemWithItsCompanionsInOneRequest) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    // The bus is shared between tests, so calls recorded earlier have to go, or the wait below
    // could end on an old one.
    bus->clear();

    TempFolder folder;
    // The space and the "#" in the folder name have to be percent-encoded in the request; a bare
    // "#" would start a URL fragment and cut the path short.
    const QString photo = folder.write(QStringLiteral("Card #1/IMG_0001.HEIC"), "x");
    const QString video = folder.write(QStringLiteral("Card #1/IMG_0001.MOV"), "x");
    const QString sidecar = folder.write(QStringLiteral("Card #1/IMG_0001.xmp"), "x");
    ReviewShoot shoot;
    MediaItem& item = shoot.add(QStringLiteral("live"));
    item.url = QUrl::fromLocalFile(photo);
    item.companions = {QUrl::fromLocalFile(video), QUrl::fromLocalFile(sidecar)};
    ReviewSession review(shoot);

    CellMenu menu(*review.session, *review.session->item(review.shoot.id(QStringLiteral("live"))));
    entry(menu, QStringLiteral("Show in File Manager"))->trigger();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !bus->fileManager().calls.empty(); }, 30));
    // Three files but a single call, whose list starts with the item itself, followed by its
    // companions in their stored order.
    ASSERT_EQ(bus->fileManager().calls.size(), 1u);
    QStringList uris;
    for (const QString& file : {photo, video, sidecar})
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    EXPECT_EQ(bus->fileManager().calls.front(), uris);
}
