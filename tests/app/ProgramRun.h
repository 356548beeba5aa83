// Runs the program (or an installed copy of it) as a child, headless, with folders of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace ProgramRun {

struct Outcome {
    int status = -1;
    QStringList lines;
    QString errors;
};

// The environment of a program with its own home and XDG folders below `home` (made here),
// headless, English, Fusion.
inline QProcessEnvironment environmentFor(const QString& home) {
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
    return env;
}

// What a finished program said and how it ended.
inline Outcome outcomeOf(QProcess& program) {
    Outcome outcome;
    outcome.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    outcome.lines = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    outcome.errors = QString::fromUtf8(program.readAllStandardError());
    return outcome;
}

// Runs the program in `environment`.
inline Outcome runProgram(const QProcessEnvironment& environment, const QStringList& arguments,
                          const QString& binary = QStringLiteral(BRINDLOW_BINARY)) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(binary, arguments);
    // A guard against a hang, not a speed limit.
    if (!program.waitForFinished(180'000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    return outcomeOf(program);
}

// Runs the program as environmentFor() sets it up.
inline Outcome runProgram(const QString& home, const QStringList& arguments,
                          const QString& binary = QStringLiteral(BRINDLOW_BINARY)) {
    return runProgram(environmentFor(home), arguments, binary);
}

} // namespace ProgramRun
