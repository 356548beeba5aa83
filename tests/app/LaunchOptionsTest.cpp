// The launch options as read from the argument list, the section names, and how snapshot files and
// numbers are named and written.
#include "app/LaunchOptions.h"
#include "app/AppSection.h"
#include "app/SnapshotRun.h"
#include "ui/common/Snapshot.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

// Runs small pure functions over tables of inputs and expected results: argument lists into launch
// options, strings into sections, output paths into snapshot file names, and doubles into text. No
// window or session is made. Each loop adds the case's input or name to the failure message, since
// the line number alone would not tell which row failed.
struct ParseCase {
    const char* name;
    QStringList arguments;
    LaunchOptions expected;
};

TEST(LaunchOptions, ParsesEachOptionByItsFirstExactOccurrence) {
    const QString app = QStringLiteral("brindlow");
    // Expected values stand in the order open, section, snapshot, select, space, compare. An
    // option takes whatever argument follows it, while flags are looked for in the whole list, so
    // in "--snapshot --space" the second word is both the snapshot's value and the space flag. An
    // option at the end of the list has nothing to take and stays unset.
    const ParseCase cases[] = {
        {"nothing", {app}, {}},
        {"all",
         {app, "--open", "/s", "--section", "library", "--snapshot", "a.png", "--select", "x.jpg", "--space",
          "--compare"},
         {QStringLiteral("/s"), QStringLiteral("library"), QStringLiteral("a.png"), QStringLiteral("x.jpg"),
          true, true}},
        {"snapshot last takes no value",
         {app, "--open", "/s", "--snapshot"},
         {QStringLiteral("/s"), {}, {}, {}, false, false}},
        {"first occurrence wins",
         {app, "--section", "archive", "--section", "cull"},
         {{}, QStringLiteral("archive"), {}, {}, false, false}},
        {"a value may look like an option",
         {app, "--snapshot", "--space"},
         {{}, {}, QStringLiteral("--space"), {}, true, false}},
        {"case matters", {app, "--Snapshot", "a.png", "--SPACE"}, {}},
        {"flags count anywhere",
         {app, "--compare", "--open", "/s"},
         {QStringLiteral("/s"), {}, {}, {}, false, true}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(LaunchOptions::parse(c.arguments), c.expected) << c.name;
}

TEST(AppSection, RawValuesMatchExactly) {
    EXPECT_EQ(AppSections::fromRaw(QStringLiteral("library")), AppSection::library);
    EXPECT_EQ(AppSections::fromRaw(QStringLiteral("cull")), AppSection::cull);
    EXPECT_EQ(AppSections::fromRaw(QStringLiteral("archive")), AppSection::archive);
    for (const char* other : {"Cull", "Archive", "", " cull", "libraries"})
        EXPECT_EQ(AppSections::fromRaw(QString::fromLatin1(other)), std::nullopt) << other;
    // Going through the list of all sections checks that raw and fromRaw stay inverse, also for a
    // section added to that list later.
    for (AppSection section : AppSections::all)
        EXPECT_EQ(AppSections::fromRaw(AppSections::raw(section)), section);
}

TEST(SnapshotFiles, LaterWindowsAndLayersAreNamedBesideTheOutput) {
    struct Case {
        QString output;
        int window;
        QString file;
        QString layer;
    };
    // Window 0 keeps the output path untouched, even without an extension; later windows put ".w"
    // and their number before the last extension, or add ".png" when there is none. Only the last
    // dot of the file name counts: "shot.tar.png" becomes "shot.tar.w1.png", and the dot in the
    // folder "a.b" is ignored.
    const Case cases[] = {
        {"/tmp/shot.png", 0, "/tmp/shot.png", "/tmp/shot.layer.png"},
        {"/tmp/shot.png", 1, "/tmp/shot.w1.png", "/tmp/shot.w1.layer.png"},
        {"/tmp/shot.png", 12, "/tmp/shot.w12.png", "/tmp/shot.w12.layer.png"},
        {"/tmp/shot", 0, "/tmp/shot", "/tmp/shot.layer.png"},
        {"/tmp/shot", 1, "/tmp/shot.w1.png", "/tmp/shot.w1.layer.png"},
        {"/tmp/a.b/shot", 0, "/tmp/a.b/shot", "/tmp/a.b/shot.layer.png"},
        {"/tmp/shot.tar.png", 1, "/tmp/shot.tar.w1.png", "/tmp/shot.tar.w1.layer.png"},
    };
    for (const Case& c : cases) {
        const QString file = SnapshotRun::fileFor(c.output, c.window);
        EXPECT_EQ(file, c.file) << c.output.toStdString() << " " << c.window;
        EXPECT_EQ(Snapshot::withoutExtension(file) + QStringLiteral(".layer.png"), c.layer);
    }
}

TEST(SnapshotFiles, NumbersAlwaysCarryAFraction) {
    // Whole numbers gain ".0", so 1400 is written "1400.0", while a value that needs an exponent
    // keeps that form, as 1e21 does.
    const std::pair<double, const char*> cases[] = {{0, "0.0"},   {1400, "1400.0"},   {-8, "-8.0"},
                                                    {0.5, "0.5"}, {880.25, "880.25"}, {1e21, "1e+21"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Snapshot::number(value), QString::fromLatin1(text)) << value;
}

} // namespace
