// The pure steps of opening a cull: one entry per file, and the texts of a resumed cull.
#include "cull/OpeningSteps.h"

#include "core/ReferenceDate.h"
#include "core/Url.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Each call creates a new id, which lets the test tell which of several entries for one file was
// kept.
MediaItem at(const QUrl& url) {
    return MediaItem(url, {}, MediaKind::photo, 1, 0, std::nullopt, QDateTime::currentDateTimeUtc(),
                     std::nullopt, QUuid::createUuid());
}

} // namespace

TEST(OpeningSteps, AFileReachedTwiceIsListedOnceFirstWins) {
    TempFolder folder;
    const QString real = folder.write(QStringLiteral("shoot/a.jpg"), "a");
    const QString other = folder.write(QStringLiteral("shoot/b.jpg"), "b");
    // The link makes the same folder reachable under a second path. The assertion stops the test
    // if the link can't be created, since the first entry depends on it.
    ASSERT_TRUE(
        QFile::link(folder.path() + QStringLiteral("/shoot"), folder.path() + QStringLiteral("/link")));
    MediaItem library = at(QUrl(QStringLiteral("photos-asset://asset?id=X%2FL0")));
    library.photosID = QStringLiteral("X/L0");
    // Entries 0, 1 and 2 all lead to shoot/a.jpg, so entry 0 is kept although it goes through the
    // link. Entry 3 is another file, 4 and 5 are one library item, and 6 and 7 name a file that
    // does not exist, so they must match by their tidied path alone. That leaves 0, 3, 4 and 6, in
    // their original order.
    const std::vector<MediaItem> items{
        at(Url::fromPath(folder.path() + QStringLiteral("/link/a.jpg"))),
        at(Url::fromPath(real)),
        at(Url::fromPath(folder.path() + QStringLiteral("/shoot/./../shoot/a.jpg"))),
        at(Url::fromPath(other)),
        library,
        library,
        at(Url::fromPath(folder.path() + QStringLiteral("/gone.jpg"))),
        at(Url::fromPath(folder.path() + QStringLiteral("/./gone.jpg"))),
    };
    const auto kept = OpeningSteps::distinctItems(items);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].id, items[0].id);
    EXPECT_EQ(kept[1].id, items[3].id);
    EXPECT_EQ(kept[2].id, items[4].id);
    EXPECT_EQ(kept[3].id, items[6].id);
}

TEST(OpeningSteps, ResumeMessageInAFixedLocale) {
    // The time is given as local time, so the expected clock reading holds in any time zone. The
    // 31 seconds do not appear in either text.
    const QDateTime savedAt(QDate(2026, 12, 16), QTime(14, 44, 31), Qt::LocalTime);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // A count of zero leaves out the part about checked files altogether.
    EXPECT_EQ(OpeningSteps::resumeMessage(savedAt, 0, american),
              QString::fromUtf8("Picked up your cull from Dec 16, 2026, 2:44 PM."));
    EXPECT_EQ(
        OpeningSteps::resumeMessage(savedAt, 3, german),
        QString::fromUtf8("Picked up your cull from 16. Dez. 2026, 14:44 — checked 3 new or changed files."));
}

// A saved cull whose date was damaged still opens; the message names no impossible day.
TEST(OpeningSteps, ResumeMessageLeavesOutADamagedDate) {
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // The two large values lie hundreds of millions of years from today, the third is an invalid
    // date, and the last is valid but too far ahead. It is taken from the current time so that it
    // stays out of range whenever the test runs.
    for (const QDateTime& damaged : {ReferenceDate::fromSeconds(9e15), ReferenceDate::fromSeconds(-9e15),
                                     QDateTime(), QDateTime::currentDateTime().addYears(1001)}) {
        EXPECT_EQ(OpeningSteps::resumeMessage(damaged, 0, american), QStringLiteral("Picked up your cull."))
            << damaged.toString(Qt::ISODate).toStdString();
        // Dropping the date must not drop the count of files.
        EXPECT_EQ(OpeningSteps::resumeMessage(damaged, 2, american),
                  QStringLiteral("Picked up your cull — checked 2 new or changed files."));
    }
}

TEST(OpeningSteps, ReadingText) {
    // Without the first argument set, the count is ignored: 12 does not show up in the text.
    EXPECT_EQ(OpeningSteps::readingText(false, 12), QString::fromUtf8("Reading capture dates…"));
    EXPECT_EQ(OpeningSteps::readingText(true, 3), QString::fromUtf8("Checking 3 new or changed files…"));
}
