// Counts, relative dates and text styles as every screen writes them (English, Europe/Berlin).
#include "ui/common/Formats.h"
#include "core/ReferenceDate.h"
#include "support/QtPrint.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/WelcomeDropView.h"
#include "ui/library/LibraryDetailPane.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

QDateTime berlin(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("Europe/Berlin"));
}

} // namespace

TEST(Formats, CountsCarryTheLocalesDigitGrouping) {
    EXPECT_EQ(Formats::grouped(0), QStringLiteral("0"));
    EXPECT_EQ(Formats::grouped(999), QStringLiteral("999"));
    EXPECT_EQ(Formats::grouped(12345), QStringLiteral("12,345"));
    EXPECT_EQ(Formats::grouped(-1234567), QStringLiteral("-1,234,567"));
}

TEST(Formats, RelativeDatesAtTheirBoundaries) {
    const QDateTime now = berlin(2024, 6, 15, 12);
    const struct {
        QDateTime date;
        const char* expected;
    } cases[] = {
        {now, "now"},
        {now.addSecs(-1), "1 second ago"},
        {now.addSecs(-59), "59 seconds ago"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-3599), "59 minutes ago"},
        {now.addSecs(-3600), "1 hour ago"},
        {now.addSecs(-3 * 3600 - 59), "3 hours ago"},
        {now.addSecs(-24 * 3600 + 1), "23 hours ago"},
        {now.addSecs(-24 * 3600), "yesterday"},
        {now.addSecs(-47 * 3600), "yesterday"},
        {now.addDays(-2), "2 days ago"},
        {now.addDays(-6), "6 days ago"},
        {now.addDays(-7), "last week"},
        {now.addDays(-13), "last week"},
        {now.addDays(-14), "2 weeks ago"},
        {now.addMonths(-1).addSecs(1), "4 weeks ago"},
        {now.addMonths(-1), "last month"},
        {now.addMonths(-11), "11 months ago"},
        {now.addYears(-1), "last year"},
        {now.addYears(-3), "3 years ago"},
        {now.addSecs(300), "in 5 minutes"},
        {now.addSecs(3600), "in 1 hour"},
        {now.addMonths(-2), "2 months ago"},
        {now.addDays(1), "tomorrow"},
        {now.addDays(3), "in 3 days"},
        {now.addYears(1), "next year"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Formats::relativeDate(c.date, now), QString::fromUtf8(c.expected))
            << c.date.toString(Qt::ISODate).toStdString();
}

TEST(Formats, ADayIsACalendarDayAcrossTheClockChange) {
    // Clocks went forward on 31 March 2024: noon to noon is one day but only 23 hours.
    EXPECT_EQ(Formats::relativeDate(berlin(2024, 3, 30, 12), berlin(2024, 3, 31, 12)),
              QStringLiteral("yesterday"));
    EXPECT_EQ(Formats::relativeDate(berlin(2024, 3, 30, 13), berlin(2024, 3, 31, 12)),
              QStringLiteral("22 hours ago"));
    // A date given in another zone is told in local time all the same.
    EXPECT_EQ(Formats::relativeDate(berlin(2024, 6, 14, 12).toUTC(), berlin(2024, 6, 15, 12)),
              QStringLiteral("yesterday"));
}

namespace {

// Runs `tell` on a thread of its own and answers its text, or "no answer" when it has not answered
// within a generous deadline (a guard against a hang, not a speed limit; the thread is then left
// to the end of the process).
QString answeredInTime(std::function<QString()> tell) {
    std::packaged_task<QString()> task(std::move(tell));
    std::future<QString> answer = task.get_future();
    std::thread(std::move(task)).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return QStringLiteral("no answer");
    return answer.get();
}

} // namespace

// A damaged saved cull or catalog row can hold any date: it is told at once, as unknown when it
// lies outside any sane range, on the welcome screen's saved-cull line and a drive's health line.
TEST(Formats, DatesOutsideAnySaneRangeAreUnknownAndToldAtOnce) {
    const QDateTime now = berlin(2024, 6, 15, 12);
    const struct {
        const char* what;
        QDateTime date;
        const char* expected;
    } cases[] = {
        {"9e15 s after 2001", ReferenceDate::fromSeconds(9e15), "at an unknown time"},
        {"9e15 s before 2001", ReferenceDate::fromSeconds(-9e15), "at an unknown time"},
        {"invalid", QDateTime(), "at an unknown time"},
        {"1001 years back", now.addYears(-1001), "at an unknown time"},
        {"1001 years ahead", now.addYears(1001), "at an unknown time"},
        {"999 years back", now.addYears(-999), "999 years ago"},
        {"900 years ahead", now.addYears(900), "in 900 years"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QDateTime date = c.date;
        EXPECT_EQ(answeredInTime([date, now] { return Formats::relativeDate(date, now); }),
                  QString::fromUtf8(c.expected));
    }

    SessionStore::Summary saved;
    saved.savedAt = ReferenceDate::fromSeconds(9e15);
    saved.count = 12;
    saved.reviewed = 3;
    EXPECT_EQ(answeredInTime([saved, now] { return WelcomeDropView::summaryDetail(saved, now); }),
              QStringLiteral("12 items · 3 reviewed · at an unknown time"));
    CatalogVolume drive;
    drive.lastChecked = QDateTime::fromSecsSinceEpoch(9'000'000'000'000'000LL, Qt::UTC);
    EXPECT_EQ(answeredInTime([drive, now] { return LibraryDriveEntry::healthText(drive, now); }),
              QStringLiteral("Last checked at an unknown time — healthy"));
}

TEST(TextStyles, StylesFollowTheApplicationFontAndKeepTheirOrder) {
    const QFont base = QApplication::font();
    EXPECT_EQ(TextStyles::font(TextStyle::body).pointSizeF(), base.pointSizeF());
    EXPECT_TRUE(TextStyles::font(TextStyle::headline).bold());
    qreal previous = 1e9;
    for (TextStyle style : TextStyles::all) {
        const qreal size = TextStyles::font(style).pointSizeF();
        EXPECT_LE(size, previous) << TextStyles::name(style).toStdString();
        previous = size;
    }
    QFont larger = base;
    larger.setPointSizeF(base.pointSizeF() * 2);
    EXPECT_DOUBLE_EQ(TextStyles::font(TextStyle::title2, larger).pointSizeF(),
                     TextStyles::font(TextStyle::title2).pointSizeF() * 2);
}

TEST(TextStyles, MonospacedDigitsGiveEveryCountOfOneLengthOneWidth) {
    for (TextStyle style : {TextStyle::caption2, TextStyle::body, TextStyle::title2}) {
        const QFontMetricsF metrics(TextStyles::monospacedDigits(TextStyles::font(style)));
        const qreal width = metrics.horizontalAdvance(QStringLiteral("1,111"));
        for (const char* text : {"8,888", "0,000", "4,567"})
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QString::fromLatin1(text)), width)
                << text << " in " << TextStyles::name(style).toStdString();
    }
}
