// The process entry: which mode the arguments choose, and the demonstration shoot written by the
// real program, with its exit status.
#include "selftest/CommandLine.h"

#include "support/TempFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

using CommandLine::Launch;
using CommandLine::Mode;

// One table feeds whole argument lists to CommandLine::parse and compares the resulting mode and
// text together. The other tests start the built binary through runProgram inside a temporary
// folder and judge it from outside, by exit status, both output streams and the files that
// filesBelow counts. They cover a shoot that is written and one that can't be, so success and
// failure must differ in status as well as in text.
TEST(CommandLine, ChoosesTheModeFromTheWholeArgumentList) {
    struct Case {
        QStringList arguments;
        Launch launch;
    };
    // The rows fix a precedence: --self-test wins wherever it stands, then help, then version,
    // then --make-demo with a value. An option that takes a value swallows the next argument, so
    // in "--section --open -h" the word --open is a value and -h still asks for help, while in
    // "--open --help" the help flag is itself the value. --self-test is found even in such a
    // value's place.
    const Case cases[] = {
        {{}, {Mode::window, {}}},
        {{"brindlow"}, {Mode::window, {}}},
        {{"brindlow", "--open", "/photos"}, {Mode::window, {}}},
        {{"brindlow", "--self-test"}, {Mode::selfTest, {}}},
        {{"--self-test"}, {Mode::selfTest, {}}}, // the program path counts too
        {{"brindlow", "--self-test=1"}, {Mode::window, {}}},
        {{"brindlow", "--Self-Test"}, {Mode::window, {}}},
        {{"brindlow", "--self-test", "--make-demo", "/tmp/x"}, {Mode::selfTest, {}}},
        {{"brindlow", "--make-demo", "--self-test"}, {Mode::selfTest, {}}},
        {{"brindlow", "--make-demo"}, {Mode::window, {}}},
        {{"brindlow", "--make-demo", "a", "--make-demo", "b"}, {Mode::makeDemo, "a"}},
        {{"brindlow", "--make-demo", "--verbose"}, {Mode::makeDemo, "--verbose"}},
        {{"brindlow", "x", "--make-demo", "--make-demo"}, {Mode::makeDemo, "--make-demo"}},
        {{"brindlow", "--make-demo-now", "d"}, {Mode::window, {}}},
        {{"brindlow", "--help"}, {Mode::help, {}}},
        {{"brindlow", "-h"}, {Mode::help, {}}},
        {{"brindlow", "--open", "/photos", "--help"}, {Mode::help, {}}},
        {{"brindlow", "--version", "--help"}, {Mode::help, {}}},
        {{"brindlow", "--help", "--self-test"}, {Mode::selfTest, {}}},
        {{"brindlow", "--version"}, {Mode::version, {}}},
        {{"brindlow", "-v"}, {Mode::version, {}}},
        {{"brindlow", "--make-demo", "--version"}, {Mode::makeDemo, "--version"}},
        {{"brindlow", "--make-demo", "-v"}, {Mode::makeDemo, "-v"}},
        {{"brindlow", "--make-demo", "-h"}, {Mode::makeDemo, "-h"}},
        {{"brindlow", "--make-demo", "d", "-v"}, {Mode::version, {}}},
        {{"brindlow", "--open", "--help"}, {Mode::window, {}}},
        {{"brindlow", "--snapshot", "-v", "--select", "-h"}, {Mode::window, {}}},
        {{"brindlow", "--section", "--open", "-h"}, {Mode::help, {}}},
        {{"brindlow", "--Help"}, {Mode::window, {}}},
        {{"--help"}, {Mode::window, {}}}, // a program path alone asks for nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(CommandLine::parse(c.arguments), c.launch);
    }
}

namespace {

struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Finished runProgram(const QStringList& arguments, const QString& workingDirectory) {
    QProcess program;
    program.setWorkingDirectory(workingDirectory);
    program.start(QStringLiteral(BRINDLOW_BINARY), arguments);
    // After two minutes a hung program is killed so that it can't stall the suite. kill doesn't
    // wait, so the second wait lets the process end before its status is read; it returns at once
    // if the program had already finished.
    if (!program.waitForFinished(120000)) program.kill();
    program.waitForFinished();
    // A crashed or killed process has no exit code worth comparing; -1 matches neither the 0 nor
    // the 1 expected below.
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            program.readAllStandardOutput(), program.readAllStandardError()};
}

int filesBelow(const QString& folder) {
    int count = 0;
    // Hidden files are not counted, since the filter lacks QDir::Hidden, and a missing folder
    // gives 0.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

TEST(CommandLine, MakeDemoWritesIntoARelativeFolderAndNamesItsAbsolutePath) {
    TempFolder cwd;
    const Finished run = runProgram({"--make-demo", "d"}, cwd.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "Demo shoot written to " + (cwd.path() + "/d").toUtf8() + "\n");
    EXPECT_EQ(filesBelow(cwd.path() + "/d"), 11);
}

// A shoot that could not be written is no success: the files are named, and the status says so.
TEST(CommandLine, MakeDemoThatWritesNothingFailsAndNamesTheFiles) {
    TempFolder cwd;
    // A plain file can't hold children, so blocker/d can't be created whatever permissions the
    // test runs with.
    cwd.write("blocker", "a file where the shoot's folder should go");
    const Finished run = runProgram({"--make-demo", "blocker/d"}, cwd.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    for (const char* name : {"DSC_0001.jpg", "DSC_0300.jpg", "Screenshot 2026-05-02 at 8.00.00 AM.png",
                             "IMG_0001.MOV", "IMG_0001.xmp"})
        EXPECT_TRUE(run.err.contains(name)) << name << " in: " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains((cwd.path() + "/blocker/d").toUtf8()));
}
