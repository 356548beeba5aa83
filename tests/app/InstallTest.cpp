// The program installed as a desktop application: the installed launcher entry and AppStream
// description pass the desktop's own validators, and the icon lands under the application id.
#include "ProgramRun.h"
#include "support/TempFiles.h"

#include <QImage>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Installs the build into a temporary prefix with cmake, then works on that tree alone: two
// validators read the desktop entry and the metainfo file, and the installed binary takes a
// snapshot. The run helper starts each outside tool and hands back its exit status with everything
// it printed, so a failed check can show the tool's own words. The install must succeed before
// anything else is looked at, since each later check reads a path below the prefix.
struct Finished {
    int status = -1;
    QString output;
};

Finished run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Finished result;
    // False covers both a tool that never started and one still running after 300000 ms, five
    // minutes; status then keeps its -1, so a check against 0 fails and shows the error string.
    if (!process.waitForFinished(300000)) {
        result.output = process.errorString();
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    // After a crash exitCode means nothing, so a crash is turned into -1 as well.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace

TEST(Install, TheInstalledDesktopFilesPassTheirValidators) {
    // One absent tool skips the whole test, before anything is installed.
    for (const char* tool : {"cmake", "desktop-file-validate", "appstreamcli"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    TempFolder prefix;
    const QString root = prefix.path() + QStringLiteral("/usr");
    const Finished install =
        run(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(BRINDLOW_BUILD_DIR),
                                      QStringLiteral("--prefix"), root});
    ASSERT_EQ(install.status, 0) << install.output.toStdString();

    const QString id = QStringLiteral(BRINDLOW_APP_ID);
    const QString desktop = root + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
    const QString metainfo = root + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml");
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/bin/brindlow")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/share/icons/hicolor/scalable/apps/") + id +
                                  QStringLiteral(".svg")));

    const Finished entry = run(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(entry.status, 0) << entry.output.toStdString();
    // The validator can print hints and still exit with 0, so silence is checked separately.
    EXPECT_TRUE(entry.output.trimmed().isEmpty()) << entry.output.toStdString(); // no hints either
    const Finished appstream =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"), metainfo});
    EXPECT_EQ(appstream.status, 0) << appstream.output.toStdString();

    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The newlines on both sides pin the whole line: "TryExec=brindlow" or "Exec=brindlow %F"
    // would not match.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=brindlow\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=") + id + QLatin1Char('\n')));

    // The installed program runs on its own, away from the build.
    const QString shot = prefix.path() + QStringLiteral("/i.png");
    const ProgramRun::Outcome snapshot =
        ProgramRun::runProgram(prefix.path() + QStringLiteral("/home"), {QStringLiteral("--snapshot"), shot},
                               root + QStringLiteral("/bin/brindlow"));
    EXPECT_EQ(snapshot.status, 0) << snapshot.errors.toStdString();
    // With no output the index is -1, for which value() gives an empty string, so the check fails
    // without reading out of range.
    EXPECT_EQ(snapshot.lines.value(snapshot.lines.size() - 1), QStringLiteral("snapshot: done"));
    EXPECT_FALSE(QImage(shot, "png").isNull());
}
