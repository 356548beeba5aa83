// The program itself run as a child with the launch options, headless, as scripts run it.
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ProgramRun::Outcome;
using ProgramRun::runProgram;

// The program runs twice in one home: first to make the demo shoot, then to open it and take the
// snapshot. The second run's standard output is then checked in order: one started line, a run of
// waiting lines, and four closing lines.
TEST(ProgramRun, SnapshotOfTheDemoShootWritesTheMainWindow) {
    QTemporaryDir home;
    const QString shoot = home.filePath(QStringLiteral("s"));
    ASSERT_EQ(runProgram(home.path(), {QStringLiteral("--make-demo"), shoot}).status, 0);

    const QString shot = home.filePath(QStringLiteral("a.png"));
    const Outcome run =
        runProgram(home.path(), {QStringLiteral("--open"), shoot, QStringLiteral("--snapshot"), shot});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QStringList& lines = run.lines;
    // One started line, at least one waiting line and the four closing lines make 6. Stopping here
    // also keeps first() off an empty list.
    ASSERT_GE(lines.size(), 6) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("snapshot: started"));
    const QRegularExpression waitingLine(QStringLiteral("^snapshot: waiting phase=\\w+ \\d+/\\d+ .*$"));
    // How many waiting lines come depends on how long loading takes, so they are skipped, not
    // counted. With the started line at index 0 and two waiting lines, i ends at 3; with none it
    // stays at 1 and the check below fails.
    qsizetype i = 1;
    while (i < lines.size() && waitingLine.match(lines[i]).hasMatch())
        ++i;
    EXPECT_GE(i, 2) << "no waiting line";
    const QStringList rest = lines.mid(i);
    // Must stop the test on a mismatch, as rest[0] to rest[3] are read without further checks.
    ASSERT_EQ(rest.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_EQ(rest[0], QStringLiteral("snapshot: phase ready=true items=9"));
    EXPECT_EQ(rest[1], QStringLiteral("snapshot: windows=1"));
    // The position may be any whole number, even negative, but the size is fixed; the content
    // starts at 0, 0 and fills the whole frame.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^snapshot window frame \\(-?\\d+\\.0, -?\\d+\\.0, 1400\\.0, "
                                          "880\\.0\\) content \\(0\\.0, 0\\.0, 1400\\.0, 880\\.0\\)$"))
            .match(rest[2])
            .hasMatch())
        << rest[2].toStdString();
    EXPECT_EQ(rest[3], QStringLiteral("snapshot: done"));
    // An image that is missing or can't be read has size 0×0, so this also proves the file was
    // written.
    EXPECT_EQ(QImage(shot).size(), QSize(1400, 880));
    EXPECT_EQ(QImage(home.filePath(QStringLiteral("a.layer.png"))).size(), QSize(1400, 880));
}

// The window opens at 1400×880 where the screen has room, and within the screen's available area
// where it has not: a small screen, or a large scale factor on a common one. Its minimum gives way
// too, or it would hold the window at 1000×660.
TEST(ProgramRun, TheWindowOpensWithinTheScreen) {
    QTemporaryDir home;
    const QString smallScreen = home.filePath(QStringLiteral("small-screen.json"));
    QFile config(smallScreen);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"windowFrameMargins": false, "screens": [{"name": "small", "x": 0, "y": 0,
                 "width": 1280, "height": 720, "logicalDpi": 96, "dpr": 1}]})");
    // Closing writes out what QFile still buffers; the child process reads this file by its path.
    config.close();
    // `window` is in logical pixels, `pixels` is the size of the saved picture. At scale 2 the
    // 1600×1000 screen has 800×500 logical pixels, less than 1400×880, so the window takes those
    // and the picture is 1600×1000 again.
    const struct {
        const char* screen;
        QString platform;
        const char* scale;
        QSize window, pixels;
    } cases[] = {
        {"1600×1000",
         QStringLiteral("offscreen:configfile=" BRINDLOW_OFFSCREEN_CONFIG),
         "1",
         {1400, 880},
         {1400, 880}},
        {"1280×720", QStringLiteral("offscreen:configfile=") + smallScreen, "1", {1280, 720}, {1280, 720}},
        {"1600×1000 at scale 2",
         QStringLiteral("offscreen:configfile=" BRINDLOW_OFFSCREEN_CONFIG),
         "2",
         {800, 500},
         {1600, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        // Each case writes to the same path. The three expected picture sizes differ, so a picture
        // left by the case before can't pass for a new one.
        const QString shot = home.filePath(QStringLiteral("w.png"));
        const Outcome run = runProgram(home.path(), {QStringLiteral("--snapshot"), shot},
                                       QStringLiteral(BRINDLOW_BINARY), extra);
        ASSERT_EQ(run.status, 0) << run.errors.toStdString();
        // With no such line value(0) gives an empty string, and the check fails instead of reading
        // past the list.
        const QString frame = run.lines.filter(QStringLiteral("snapshot window frame")).value(0);
        // Each arg() fills both places of its number: 1280×720 gives ", 1280.0, 720.0) content
        // (0.0, 0.0, 1280.0, 720.0)". As only the line's end is compared, the window's position
        // doesn't matter.
        const QString size = QStringLiteral(", %1.0, %2.0) content (0.0, 0.0, %1.0, %2.0)")
                                 .arg(c.window.width())
                                 .arg(c.window.height());
        EXPECT_TRUE(frame.endsWith(size)) << frame.toStdString();
        EXPECT_EQ(QImage(shot).size(), c.pixels);
    }
}

TEST(ProgramRun, SnapshotWithoutAFolderWaitsOutTheIdleSessionAndWritesTheWindowAnyway) {
    QTemporaryDir home;
    const QString shot = home.filePath(QStringLiteral("b"));
    const Outcome run =
        runProgram(home.path(), {QStringLiteral("--snapshot"), shot, QStringLiteral("--space")});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    // Comparing the whole list demands exactly one waiting line. It ends in a blank, since no text
    // follows the counts.
    EXPECT_EQ(run.lines.filter(QStringLiteral("snapshot: waiting")),
              QStringList{QStringLiteral("snapshot: waiting phase=idle 0/0 ")});
    EXPECT_TRUE(run.lines.contains(QStringLiteral("snapshot: phase ready=false items=0")));
    EXPECT_EQ(run.lines.value(run.lines.size() - 1), QStringLiteral("snapshot: done"));
    // The path has no suffix to tell the format by, so it is named here.
    EXPECT_EQ(QImage(shot, "png").size(), QSize(1400, 880));
    // Without a suffix to replace, ".layer.png" is added to the whole name.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("b.layer.png"))));
}

} // namespace

namespace {

// The help and the version answer on the terminal and end the process, with no window at all (a
// window would wait for a person and never exit).
TEST(ProgramRun, HelpPrintsTheOptionsAndVersionTheVersionThenBothExit) {
    QTemporaryDir home;
    const Outcome help = runProgram(home.path(), {QStringLiteral("--help")});
    // A process that never exits is killed by runProgram() after 180 s and gives status -1, so a
    // hang fails here too.
    EXPECT_EQ(help.status, 0) << help.errors.toStdString();
    ASSERT_FALSE(help.lines.isEmpty());
    EXPECT_EQ(help.lines.front(), QStringLiteral("Usage: brindlow [options]"));
    const QString text = help.lines.join(u'\n');
    for (const char* option :
         {"--open <path>", "--section <name>", "--snapshot <file.png>", "--select <name>", "--space",
          "--compare", "--make-demo <folder>", "--self-test", "--version"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    const Outcome version = runProgram(home.path(), {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.errors.toStdString();
    // Empty parts are dropped when the output is split, so the final newline adds no second entry.
    EXPECT_EQ(version.lines, QStringList{QStringLiteral("Brindlow " BRINDLOW_VERSION)});
}

} // namespace
