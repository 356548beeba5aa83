// The whole self-test as the program runs it: every check of the shoot passing, output arriving
// line by line on a pipe, the scratch folder gone afterwards, and a run that cannot open its
// catalog ending right there.
#include "support/QtPrint.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// The self-test with its temporary folder at `tmp`.
void start(QProcess& program, const QStringList& arguments, const QString& tmp, const QString& cwd) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", tmp);
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(cwd);
    program.start(QStringLiteral(BRINDLOW_BINARY), arguments);
}

QStringList lines(const QByteArray& output) {
    QStringList split = QString::fromUtf8(output).split('\n');
    if (!split.isEmpty() && split.last().isEmpty()) split.removeLast();
    return split;
}

QStringList labelsOf(const QStringList& lines, const QString& prefix) {
    QStringList labels;
    for (const QString& line : lines)
        if (line.startsWith(prefix)) labels << line.mid(prefix.size());
    return labels;
}

// The names at the top of the computer's own disk.
QStringList topLevel() {
    return QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList selfTestFolders(const QString& tmp) {
    return QDir(tmp).entryList({"BrindlowSelfTest-*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

TEST(SelfTestRun, PassesOnTheShootLineByLineAndLeavesNoScratchFolder) {
    TempFolder tmp, cwd;
    // The run writes only beneath its scratch folder: as root it could write at the top of the
    // computer's own disk, where a page of its fake drive once landed.
    const QStringList topBefore = topLevel();
    QProcess program;
    // The self-test's flag is seen first: no shoot is written into a folder named "--self-test".
    start(program, {"--make-demo", "--self-test"}, tmp.path(), cwd.path());
    ASSERT_TRUE(program.waitForStarted());

    // The header comes while the run still works in its scratch folder: had the output waited in a
    // buffer until the end, the folder it names would be gone by the time the line arrived.
    while (!program.canReadLine() && program.waitForReadyRead(600000)) {
    }
    const QString header = QString::fromUtf8(program.readLine()).chopped(1);
    const QString prefix = "Brindlow self-test in " + tmp.path() + "/BrindlowSelfTest-";
    ASSERT_TRUE(header.startsWith(prefix)) << header.toStdString();
    EXPECT_EQ(header.size(), prefix.size() + 6);
    EXPECT_TRUE(QDir(header.mid(22)).exists()) << "the header arrived only after the run had ended";

    ASSERT_TRUE(program.waitForFinished(600000));
    const QStringList output = lines(program.readAllStandardOutput());
    EXPECT_EQ(program.exitCode(), 0) << output.join('\n').toStdString();
    EXPECT_EQ(labelsOf(output, "  FAIL  "), QStringList());
    // The opening families, in order; the later families' lines follow them.
    const QStringList opening({
        "scanner found 9 items (got 9)",
        "IMG_0001 keeps its .MOV and .xmp together (got 2)",
        "IMG_0001 seen as a Live Photo",
        "camera model read from EXIF",
        "capture date read from EXIF",
        "3-frame burst grouped (got 3, groups: [\"exactDuplicate\u00D72\", \"burst\u00D73\"])",
        "best frame of burst is not the blurred one",
        "blurred frame flagged",
        "sharp frame not flagged blurry",
        "exact duplicate across folders found",
        "dark shot flagged",
        "screenshot flagged",
        "a different scene is not grouped",
        "keep-best leaves 2 keepers, 3 rejects (got 2/3)",
        "XMP sidecar updated with rating 4 + Green label",
        "archived 6 keepers with verify (copied 6, failed 0, errors [])",
        "files laid out as 2026/2026-05-01",
        "Live Photo .MOV archived next to its photo",
        "index page and read-me written with the archive",
        "second run skips everything already on the drive (skipped 6)",
        "library search by file name",
        "library search by camera",
        "library filter by year",
        "every archived item has an offline preview on disk",
    });
    EXPECT_EQ(labelsOf(output, "  PASS  ").mid(0, opening.size()), opening);
    ASSERT_FALSE(output.isEmpty());
    EXPECT_EQ(output.last(), "SELF-TEST PASSED");
    EXPECT_EQ(labelsOf(output, "    labels seen: ").size(), 1);
    EXPECT_EQ(labelsOf(output, "    featureprint distance  burst-pair ").size(), 1);
    EXPECT_EQ(selfTestFolders(tmp.path()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(cwd.path() + "/--self-test"));
    QStringList added = topLevel();
    added.removeIf([&](const QString& name) { return topBefore.contains(name); });
    EXPECT_EQ(added, QStringList());
}

TEST(SelfTestRun, ACatalogThatCannotBeCreatedEndsTheRun) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive tmp = TestDrives::tmpfs("ReadOnlyTmp", 8);
    tmp.setReadOnly(true); // root writes through permissions, not through a read-only mount
    TempFolder cwd;
    QProcess program;
    start(program, {"--self-test"}, tmp.mountPoint(), cwd.path());
    ASSERT_TRUE(program.waitForFinished(600000));

    EXPECT_EQ(program.exitCode(), 1);
    const QStringList output = lines(program.readAllStandardOutput());
    const qsizetype failed = output.indexOf("  FAIL  open test catalog");
    ASSERT_GE(failed, 0) << output.join('\n').toStdString();
    const QStringList after = output.mid(failed + 1);
    ASSERT_FALSE(after.isEmpty());
    const QStringList failures = labelsOf(output, "  FAIL  ");
    EXPECT_EQ(after.first(), QString("SELF-TEST FAILED (%1):").arg(failures.size()));
    EXPECT_EQ(labelsOf(after, " - "), failures) << "the summary follows at once, and nothing else";
    EXPECT_EQ(after.size(), failures.size() + 1);
    EXPECT_EQ(selfTestFolders(tmp.mountPoint()), QStringList());
}
