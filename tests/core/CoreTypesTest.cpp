// Errors, cancellation, the locked box, URL text and reference dates.
#include "core/CancelToken.h"
#include "core/Errors.h"
#include "core/Locked.h"
#include "core/Plural.h"
#include "core/ReferenceDate.h"
#include "core/Url.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Checks the small building blocks in core: error classes, a cancel flag, a mutex-like box, URL
// text, reference dates and plural choice. Each test stands alone and shares no state with the
// others. The two threaded tests join their threads before the final reads, so their results do
// not depend on timing.
TEST(Errors, CarryTheirParts) {
    const BrindlowError error(30, QStringLiteral("Could not download"));
    EXPECT_EQ(error.domain(), QStringLiteral("Brindlow"));
    EXPECT_EQ(error.code(), 30);
    EXPECT_STREQ(error.what(), "Could not download");
    // Without a third argument the domain is "Brindlow"; a given one replaces it.
    EXPECT_EQ(BrindlowError(1, QStringLiteral("Could not open catalog"), QStringLiteral("Brindlow.Catalog"))
                  .domain(),
              QStringLiteral("Brindlow.Catalog"));

    const FileSystemError fs(ENOENT, QStringLiteral("/nowhere/é.jpg"));
    EXPECT_EQ(fs.errorNumber(), ENOENT);
    // The message is the path, a colon and the system's text for the error number.
    EXPECT_EQ(fs.message(), QStringLiteral("/nowhere/é.jpg: No such file or directory"));
    EXPECT_EQ(fs.systemText(), QStringLiteral("No such file or directory"));
}

TEST(CancelToken, CopiesShareOneFlagAcrossThreads) {
    CancelToken token;
    // Taken before the cancel, so the later true shows that the predicate reads the live flag and
    // not a snapshot.
    const auto predicate = token.predicate();
    EXPECT_FALSE(predicate());
    std::thread([copy = token]() mutable { copy.cancel(); }).join();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(predicate());
    EXPECT_FALSE(CancelToken().isCancelled()); // a new token starts clear
}

TEST(Locked, SerialisesConcurrentUpdates) {
    Locked<int> counter(0);
    std::vector<std::thread> threads;
    // Eight threads adding 10000 each must give exactly 80000; a single lost update would leave
    // the total lower.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counter.with([](int& value) { ++value; });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.get(), 80000);
}

TEST(Url, TextIsStableAndStrict) {
    const QUrl url = Url::fromPath(QStringLiteral("/Volumes/Card/DCIM/My Photo é#1.jpg"));
    // The "#" has to become %23, or reading the text back would start a fragment there and cut the
    // path short. The é is written as its two UTF-8 bytes.
    EXPECT_EQ(Url::string(url), QStringLiteral("file:///Volumes/Card/DCIM/My%20Photo%20%C3%A9%231.jpg"));
    EXPECT_EQ(Url::fromString(Url::string(url)), url);
    EXPECT_EQ(Url::path(url), QStringLiteral("/Volumes/Card/DCIM/My Photo é#1.jpg"));
    EXPECT_EQ(Url::string(Url::fromString(QStringLiteral("photos-asset://asset?id=AB/L0/001"))),
              QStringLiteral("photos-asset://asset?id=AB/L0/001"));
    // The first two have no scheme, and %zz is not a valid percent escape.
    for (const char* bad : {"", "relative/path.jpg", "file:///a b%zz"})
        EXPECT_FALSE(Url::fromString(QString::fromUtf8(bad)).isValid()) << bad;
}

TEST(ReferenceDate, CountsFrom2001InUtc) {
    EXPECT_EQ(ReferenceDate::seconds(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
    // Moments before 2001 count as negative seconds, with milliseconds kept as the fraction.
    EXPECT_EQ(ReferenceDate::seconds(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)), -0.5);
    // 24 years with 6 leap days are 8766 days, times 86400 gives 757382400. A quarter second is
    // exact in binary, so plain equality works in both directions.
    const QDateTime date = ReferenceDate::fromSeconds(757382400.25); // 2025-01-01 00:00:00.250 UTC
    EXPECT_EQ(date, QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(ReferenceDate::seconds(date), 757382400.25);
}

TEST(Plural, OnlyACountOfOneTakesTheSingular) {
    const QString one = QStringLiteral("%1 item matches."), many = QStringLiteral("%1 items match.");
    // 21 and -1 guard against rules that look at the last digit or ignore the sign.
    for (const auto& [n, expected] : std::vector<std::pair<qint64, QString>>{
             {1, one}, {0, many}, {2, many}, {11, many}, {21, many}, {-1, many}})
        EXPECT_EQ(Plural::of(n, one, many), expected) << n;
}
