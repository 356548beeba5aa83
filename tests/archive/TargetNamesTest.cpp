// Target folders and base names: the layouts, the pattern's tokens and the cleaning of a name, in
// a pinned time zone and locale so the results do not depend on the machine.
#include "archive/Archiver.h"
#include "archive/NameTemplate.h"
#include "support/QtPrint.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Pins the time zone and the default locale for one test and puts both back afterwards.
class LocalSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Both old values are read before anything is changed: a default-constructed QLocale
        // copies the current default, so reading it after setDefault would save the pinned one.
        savedTZ_ = qgetenv("TZ").toStdString();
        savedLocale_ = QLocale();
        useTimeZone("America/New_York");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Runs after a failed assertion too, so a test may switch zone or locale midway without
    // putting it back, and later tests in the process don't inherit the change.
    void TearDown() override {
        // TZ exists from the test main on; only its value changes here.
        setenv("TZ", savedTZ_.c_str(), 1);
        tzset();
        QLocale::setDefault(savedLocale_);
    }
    // Setting TZ alone changes just the environment; tzset makes the C library read it again, so
    // later local-time conversions use the new zone. A test may call this repeatedly, since the
    // value to restore was saved in SetUp.
    static void useTimeZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string savedTZ_;
    QLocale savedLocale_;
};

// The text must end in Z to be taken as UTC; without it Qt reads local time and the result would
// shift with the pinned zone. Malformed text gives an invalid date, not an error.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// A file item scanned from /shoot/Trip, taken at 14:30:05 on 15 March 2024 in New York.
MediaItem shot(const QString& relative = QStringLiteral("IMG_0412.CR2")) {
    // Capture date and file date lie in different years, so an expected "2024" or "2025" shows
    // which one was used.
    return MediaItem(QUrl::fromLocalFile(QStringLiteral("/shoot/Trip/") + relative), {}, MediaKind::raw, 10,
                     0, utc("2024-03-15T18:30:05Z"), utc("2025-01-02T12:00:00Z"),
                     QUrl::fromLocalFile(QStringLiteral("/shoot/Trip")));
}

} // namespace

using TargetFolders = LocalSettings;
using TargetNames = LocalSettings;

TEST_F(TargetFolders, Layouts) {
    // The root's own name leads the kept path: beneath /shoot/Trip this file lands in "Trip/Day
    // 2/Morning".
    const auto nested = shot(QStringLiteral("Day 2/Morning/IMG_0412.CR2"));
    auto noRoot = shot();
    noRoot.sourceRoot.reset();
    // The root stays set while the URL leaves it, so there is no relative part to keep: the result
    // is "Trip", without the "Day 2" of the real path.
    auto outside = shot();
    outside.url = QUrl::fromLocalFile(QStringLiteral("/elsewhere/Day 2/IMG_0412.CR2"));
    // Like noRoot this has no source root, but the library ID puts it under "Photos Library" and
    // the capture year instead of "Imported".
    auto library = shot();
    library.photosID = QStringLiteral("L1/L0/001");
    library.sourceRoot.reset();
    auto undated = shot();
    undated.captureDate.reset(); // its file date decides: 2 January 2025
    auto lateEvening = shot();
    lateEvening.captureDate = utc("2024-03-16T02:30:00Z"); // still 15 March in New York
    auto ancient = shot();
    // Built as local noon, so no zone offset for so early a year enters the result. Year 987
    // checks the padding to four digits.
    ancient.captureDate = QDateTime(QDate(987, 6, 1), QTime(12, 0), Qt::LocalTime);

    const struct {
        const char* what;
        MediaItem item;
        ArchiveLayout layout;
        const char* expected;
    } cases[] = {
        {"year and date", shot(), ArchiveLayout::yearMonthDay, "2024/2024-03-15"},
        {"local day, not UTC", lateEvening, ArchiveLayout::yearMonthDay, "2024/2024-03-15"},
        {"year 987", ancient, ArchiveLayout::yearMonthDay, "0987/0987-06-01"},
        {"file date without capture date", undated, ArchiveLayout::yearMonthDay, "2025/2025-01-02"},
        {"year and month", shot(), ArchiveLayout::yearMonth, "2024/03 March"},
        {"month of year 987", ancient, ArchiveLayout::yearMonth, "0987/06 June"},
        {"at the root", shot(), ArchiveLayout::keepFolders, "Trip"},
        {"nested", nested, ArchiveLayout::keepFolders, "Trip/Day 2/Morning"},
        {"without a root", noRoot, ArchiveLayout::keepFolders, "Imported"},
        {"outside its root", outside, ArchiveLayout::keepFolders, "Trip"},
        {"library item", library, ArchiveLayout::keepFolders, "Photos Library/2024"},
        {"flat", nested, ArchiveLayout::flat, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Archiver::folderPath(c.item, c.layout), QString::fromUtf8(c.expected));
        // Both functions must agree on each row, including the flat layout's empty path.
        EXPECT_EQ(Archiver::folder(c.item, c.layout), QString::fromUtf8(c.expected));
    }
}

TEST_F(TargetFolders, FollowTheTimeZoneAndTheMonthNamesOfTheLocale) {
    auto item = shot();
    item.captureDate = utc("2024-03-31T23:30:00Z"); // 31 March in New York, 1 April in Berlin
    // The locale changes first and the zone second, so the two effects show apart: "März" comes
    // from the locale, then the step from 03 to 04 from the zone. The item itself is not rebuilt,
    // so its date is converted at the time of the call.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Archiver::folderPath(item, ArchiveLayout::yearMonth), "2024/03 M\u00E4rz");
    useTimeZone("Europe/Berlin");
    EXPECT_EQ(Archiver::folderPath(item, ArchiveLayout::yearMonth), "2024/04 April");
    EXPECT_EQ(Archiver::folderPath(item, ArchiveLayout::yearMonthDay), "2024/2024-04-01");
}

TEST_F(TargetNames, Tokens) {
    auto ancient = shot();
    // Single-digit hour, minute and second check the zero padding: 7:05:09 becomes "070509".
    ancient.captureDate = QDateTime(QDate(987, 6, 1), QTime(7, 5, 9), Qt::LocalTime);
    auto undated = shot();
    undated.captureDate.reset();
    auto slashedCamera = shot();
    slashedCamera.cameraModel = QStringLiteral("EOS 5D Mark IV / II");
    auto emptyCamera = shot();
    // A camera that is present but empty differs from none: "{camera}x" gives "x" here, while a
    // missing camera is written as "Camera".
    emptyCamera.cameraModel = QString();
    auto named = shot();
    // The display name wins over the URL's IMG_0412, and just its last ending is dropped:
    // "Sunset.v2.JPG" leaves "Sunset.v2".
    named.name = QStringLiteral("Sunset.v2.JPG");

    // Sequence numbers are padded to four digits but never cut: 7 gives "0007", 123456 stays
    // whole. The undated row falls back to 12:00 UTC on 2 January, which is 07:00 in New York's
    // winter time. Refused characters are replaced one for one, so "a::b" keeps two hyphens, and
    // outer blanks are trimmed. A pattern that leaves nothing yields the original name without its
    // ending.
    const struct {
        const char* what;
        const char* pattern;
        MediaItem item;
        const char* project;
        qint64 seq;
        const char* expected;
    } cases[] = {
        {"default pattern", "{date}_{project}_{seq}", shot(), "Iceland", 7, "2024-03-15_Iceland_0007"},
        {"every date token", "{yyyy}{mm}{dd}-{time}", shot(), "", 1, "20240315-143005"},
        {"year 987", "{date} {yyyy} {time}", ancient, "", 1, "0987-06-01 0987 070509"},
        {"file date without capture date", "{date}_{time}", undated, "", 1, "2025-01-02_070000"},
        {"five-digit sequence", "{seq}", shot(), "", 123456, "123456"},
        {"empty project", "{project}", shot(), "", 1, "Untitled"},
        {"original without its last extension", "{original}-{seq}", named, "", 2, "Sunset.v2-0002"},
        {"original from the URL", "{original}", shot(), "", 1, "IMG_0412"},
        {"no camera", "{camera}", shot(), "", 1, "Camera"},
        {"empty camera stays empty", "{camera}x", emptyCamera, "", 1, "x"},
        {"camera with a slash", "{camera}", slashedCamera, "", 1, "EOS 5D Mark IV - II"},
        {"tokens are case-sensitive", "{Date}_{SEQ}_{seq}", shot(), "", 3, "{Date}_{SEQ}_0003"},
        {"unknown brace groups stay", "{foo}{date", shot(), "", 1, "{foo}{date"},
        {"a token twice", "{seq}{seq}", shot(), "", 4, "00040004"},
        {"no token at all", "Holiday", shot(), "", 9, "Holiday"},
        {"slash between blanks", " / ", shot(), "", 1, "-"},
        {"refused characters", "a/b:c\\d?e%f*g|h\"i<j>k\nl\tm\u0001n\u2028o", shot(), "", 1,
         "a-b-c-d-e-f-g-h-i-j-k-l-m-n-o"},
        {"two in a row", "a::b", shot(), "", 1, "a--b"},
        {"blanks at both ends", "  {seq}  ", shot(), "", 5, "0005"},
        {"blanks only", "   ", shot(), "", 1, "IMG_0412"},
        {"empty pattern", "", named, "", 1, "Sunset.v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            NameTemplate::render(QString::fromUtf8(c.pattern), c.item, QString::fromUtf8(c.project), c.seq),
            QString::fromUtf8(c.expected));
    }
}

// Digits stay ASCII whatever the user's locale, and the clock is the local one.
TEST_F(TargetNames, FixedDigitsInTheLocalTimeZone) {
    // This locale writes numbers with Arabic-Indic digits, so a date formatted through the default
    // locale would fail the comparison below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString pattern = QStringLiteral("{date} {time}");
    EXPECT_EQ(NameTemplate::render(pattern, shot(), {}, 1), "2024-03-15 143005");
    // Tokyo is nine hours ahead of UTC: 18:30:05 becomes 03:30:05 on the next day, so date and
    // time must both move.
    useTimeZone("Asia/Tokyo");
    EXPECT_EQ(NameTemplate::render(pattern, shot(), {}, 1), "2024-03-16 033005");
}

// A display name comes from outside (a photo library): when the pattern leaves nothing, the name
// that stands in for it is cleaned like any rendering, so it never becomes a path or a folder.
TEST_F(TargetNames, FallbackNameIsCleanedToo) {
    // The ending is looked for after the last slash, so the dots in "../../etc/passwd" cut nothing
    // off and its slashes become hyphens. In " spaced : name .jpg" the ending goes, the colon
    // turns into a hyphen and the outer blanks are trimmed. What is then blank or just ".."
    // becomes "Untitled"; an empty display name does too, without turning to the URL's name.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Trip/Day 1.HEIC", "Trip-Day 1"},
        {"../../etc/passwd", "..-..-etc-passwd"},
        {" spaced : name .jpg", "spaced - name"},
        {"   .jpg", "Untitled"},
        {"..", "Untitled"},
        {"", "Untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = shot();
        item.name = QString::fromUtf8(c.name);
        // A single blank is trimmed to nothing, which forces the fallback to the display name.
        const QString base = NameTemplate::render(QStringLiteral(" "), item, {}, 1);
        EXPECT_EQ(base, QString::fromUtf8(c.expected));
        // Checked apart from the expected text, so a row added with a slash in its expectation
        // still fails.
        EXPECT_FALSE(base.contains(u'/'));
    }
}
