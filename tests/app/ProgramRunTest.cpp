// The program itself run as a child with the launch options, headless, as scripts run it.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Outcome {
    int status = -1;
    QStringList lines;
    QString errors;
};

// Runs the program with its own home and XDG folders below `home`, headless, English, Fusion.
Outcome runProgram(const QString& home, const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"data", "config", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(folder));
    ::chmod(QFile::encodeName(home + QStringLiteral("/runtime")).constData(), 0700);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=" BRINDLOW_OFFSCREEN_CONFIG));
    env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(BRINDLOW_BINARY), arguments);
    Outcome outcome;
    // A guard against a hang, not a speed limit.
    if (!program.waitForFinished(180'000)) {
        program.kill();
        program.waitForFinished();
        return outcome;
    }
    outcome.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    outcome.lines = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    outcome.errors = QString::fromUtf8(program.readAllStandardError());
    return outcome;
}

TEST(ProgramRun, SnapshotOfTheDemoShootWritesTheMainWindow) {
    QTemporaryDir home;
    const QString shoot = home.filePath(QStringLiteral("s"));
    ASSERT_EQ(runProgram(home.path(), {QStringLiteral("--make-demo"), shoot}).status, 0);

    const QString shot = home.filePath(QStringLiteral("a.png"));
    const Outcome run =
        runProgram(home.path(), {QStringLiteral("--open"), shoot, QStringLiteral("--snapshot"), shot});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QStringList& lines = run.lines;
    ASSERT_GE(lines.size(), 6) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("snapshot: started"));
    const QRegularExpression waitingLine(QStringLiteral("^snapshot: waiting phase=\\w+ \\d+/\\d+ .*$"));
    qsizetype i = 1;
    while (i < lines.size() && waitingLine.match(lines[i]).hasMatch())
        ++i;
    EXPECT_GE(i, 2) << "no waiting line";
    const QStringList rest = lines.mid(i);
    ASSERT_EQ(rest.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_EQ(rest[0], QStringLiteral("snapshot: phase ready=true items=9"));
    EXPECT_EQ(rest[1], QStringLiteral("snapshot: windows=1"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^snapshot window frame \\(-?\\d+\\.0, -?\\d+\\.0, 1400\\.0, "
                                          "880\\.0\\) content \\(0\\.0, 0\\.0, 1400\\.0, 880\\.0\\)$"))
            .match(rest[2])
            .hasMatch())
        << rest[2].toStdString();
    EXPECT_EQ(rest[3], QStringLiteral("snapshot: done"));
    EXPECT_EQ(QImage(shot).size(), QSize(1400, 880));
    EXPECT_EQ(QImage(home.filePath(QStringLiteral("a.layer.png"))).size(), QSize(1400, 880));
}

TEST(ProgramRun, SnapshotWithoutAFolderWaitsOutTheIdleSessionAndWritesTheWindowAnyway) {
    QTemporaryDir home;
    const QString shot = home.filePath(QStringLiteral("b"));
    const Outcome run =
        runProgram(home.path(), {QStringLiteral("--snapshot"), shot, QStringLiteral("--space")});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines.filter(QStringLiteral("snapshot: waiting")),
              QStringList{QStringLiteral("snapshot: waiting phase=idle 0/0 ")});
    EXPECT_TRUE(run.lines.contains(QStringLiteral("snapshot: phase ready=false items=0")));
    EXPECT_EQ(run.lines.value(run.lines.size() - 1), QStringLiteral("snapshot: done"));
    EXPECT_EQ(QImage(shot, "png").size(), QSize(1400, 880));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("b.layer.png"))));
}

} // namespace
