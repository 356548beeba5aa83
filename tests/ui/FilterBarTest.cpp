// The filter bar on real widgets: which chips show, their counts, clicks and sideways scrolling.
#include "ui/cull/FilterBar.h"
#include "cull/ReviewSession.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/TextStyles.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

QString shown(const FilterBar& bar) {
    QStringList out;
    for (CullFilter filter : bar.shownFilters())
        out << CullFilters::rawValue(filter) + u'=' + bar.chip(filter)->countText();
    return out.join(u' ');
}

} // namespace

TEST(FilterBarChips, EmptyFiltersHideExceptAllAndTheCurrentOne) {
    ReviewShoot shoot;
    shoot.add(QStringLiteral("a"), {MediaIssues::blurry});
    shoot.add(QStringLiteral("b"));
    shoot.item(QStringLiteral("b")).flag = CullFlag::reject;
    ReviewSession review(shoot);
    FilterBar bar(*review.session);

    EXPECT_EQ(shown(bar), QStringLiteral("all=2 blurry=1 unreviewed=1 rejects=1"));
    EXPECT_TRUE(bar.chip(CullFilter::all)->isCurrent());

    // The current filter's chip stays at 0 until another filter is chosen.
    review.session->setFilter(CullFilter::rejects);
    review.select(QStringLiteral("b"));
    review.session->setFlag(CullFlag::none);
    EXPECT_EQ(shown(bar), QStringLiteral("all=2 blurry=1 unreviewed=2 rejects=0"));
    EXPECT_TRUE(bar.chip(CullFilter::rejects)->isCurrent());
    QTest::mouseClick(bar.chip(CullFilter::all), Qt::LeftButton);
    EXPECT_EQ(review.session->filter(), CullFilter::all);
    EXPECT_EQ(shown(bar), QStringLiteral("all=2 blurry=1 unreviewed=2"));

    // A chosen filter with nothing in it, such as the cloud one, shows while current.
    review.session->setFilter(CullFilter::cloudOnly);
    EXPECT_EQ(shown(bar), QStringLiteral("all=2 blurry=1 cloudOnly=0 unreviewed=2"));
}

TEST(FilterBarChips, AllShowsWithNothingAndCountsUseGroupedEqualWidthDigits) {
    ReviewSession empty{ReviewShoot{}};
    FilterBar bar(*empty.session);
    EXPECT_EQ(shown(bar), QStringLiteral("all=0"));

    FilterChip chip(CullFilter::picks);
    chip.setState(12345, false);
    EXPECT_EQ(chip.countText(), QStringLiteral("12,345"));
    EXPECT_EQ(chip.text(), QStringLiteral("Keepers"));
    const QFontMetrics digits(TextStyles::monospacedDigits(chip.font()));
    EXPECT_EQ(digits.horizontalAdvance(QStringLiteral("11,111")),
              digits.horizontalAdvance(QStringLiteral("88,888")));
    const int wide = chip.sizeHint().width();
    chip.setState(11111, false);
    EXPECT_EQ(chip.sizeHint().width(), wide) << "the chip keeps its width as the count changes";
}

TEST(FilterBarChips, ClickingTheCurrentChipRebuildsTheList) {
    ReviewShoot shoot;
    shoot.addAll({QStringLiteral("a"), QStringLiteral("b")});
    ReviewSession review(shoot);
    FilterBar bar(*review.session);
    QTest::mouseClick(bar.chip(CullFilter::unreviewed), Qt::LeftButton);
    EXPECT_EQ(review.session->filter(), CullFilter::unreviewed);
    QTest::mouseClick(bar.chip(CullFilter::unreviewed), Qt::LeftButton);
    EXPECT_EQ(review.session->filter(), CullFilter::unreviewed);
    EXPECT_EQ(review.visible(), QStringLiteral("a b"));
}

TEST(FilterBarScrolling, ARowWiderThanTheBarScrollsSidewaysWithoutBars) {
    ReviewShoot shoot;
    // One item per issue, so that most chips show.
    for (qint64 issue :
         {MediaIssues::blurry, MediaIssues::dark, MediaIssues::exactDuplicate, MediaIssues::screenshot,
          MediaIssues::eyesClosed, MediaIssues::junk, MediaIssues::accidentalClip, MediaIssues::largeVideo,
          MediaIssues::resizedCopy, MediaIssues::cloudOnly})
        shoot.add(QStringLiteral("i%1").arg(issue), {issue});
    ReviewSession review(shoot);
    FilterBar bar(*review.session);
    bar.resize(400, bar.height());
    bar.show();
    QCoreApplication::processEvents();

    EXPECT_FALSE(bar.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(bar.verticalScrollBar()->isVisible());
    QScrollBar* sideways = bar.horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    EXPECT_EQ(sideways->value(), 0);
    QWheelEvent down(QPointF(200, 10), bar.mapToGlobal(QPointF(200, 10)), {}, QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(bar.viewport(), &down);
    EXPECT_GT(sideways->value(), 0);
}

// The default window leaves the bar too narrow for every chip: choosing a filter at the far end, by
// a click elsewhere or by the session itself (as marking from the space summary does), brings its
// chip into view, and so does narrowing the bar.
TEST(FilterBarScrolling, TheCurrentChipIsAlwaysScrolledIntoView) {
    ReviewShoot shoot;
    for (qint64 issue : {MediaIssues::blurry, MediaIssues::dark, MediaIssues::exactDuplicate,
                         MediaIssues::screenshot, MediaIssues::eyesClosed, MediaIssues::junk,
                         MediaIssues::accidentalClip, MediaIssues::largeVideo, MediaIssues::resizedCopy})
        shoot.add(QStringLiteral("i%1").arg(issue), {issue});
    shoot.item(QStringLiteral("i%1").arg(MediaIssues::blurry)).flag = CullFlag::reject;
    shoot.item(QStringLiteral("i%1").arg(MediaIssues::dark)).flag = CullFlag::pick;
    ReviewSession review(shoot);
    FilterBar bar(*review.session);
    bar.resize(420, bar.height());
    bar.show();
    QCoreApplication::processEvents();
    const auto inView = [&](CullFilter filter) {
        const QWidget* chip = bar.chip(filter);
        const QRect where(chip->mapTo(bar.viewport(), QPoint(0, 0)), chip->size());
        return bar.viewport()->rect().contains(where);
    };
    ASSERT_FALSE(inView(CullFilter::rejects));

    for (const CullFilter filter :
         {CullFilter::rejects, CullFilter::all, CullFilter::picks, CullFilter::junk}) {
        review.session->setFilter(filter);
        QCoreApplication::processEvents();
        EXPECT_TRUE(inView(filter)) << qPrintable(CullFilters::rawValue(filter));
    }

    // The current chip near the right end stays in sight when the bar gets narrower.
    review.session->setFilter(CullFilter::picks);
    QCoreApplication::processEvents();
    bar.resize(300, bar.height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(inView(CullFilter::picks));
}
