// The process's command-line modes: which one the arguments ask for, and the demonstration shoot
// written from the command line.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace CommandLine {

enum class Mode { window, selfTest, makeDemo, help, version };

struct Launch {
    Mode mode = Mode::window;
    QString demoPath; // the argument after the first "--make-demo", as given; only for makeDemo

    friend bool operator==(const Launch&, const Launch&) = default;
};

// From the whole argument list, the program path included, each option whole and case-sensitive:
// "--self-test" anywhere wins over everything; else "--help" or "-h" standing as an option (not as
// the value right after "--make-demo", "--open", "--section", "--snapshot" or "--select") asks for
// the help text; else "--version" or "-v", standing so, for the version; else the first
// "--make-demo" followed by anything (even another flag) writes the shoot there; else, a trailing
// "--make-demo" included, the window.
Launch parse(const QStringList& arguments);

// Writes the demonstration shoot into `path` (a relative path is taken from the working
// directory). When every file was written, prints "Demo shoot written to <absolute path>" on `out`
// and answers 0; otherwise names the missing files on the error stream, says where on `err`, and
// answers 1. Runs on the caller's thread; needs no QGuiApplication.
int makeDemo(const QString& path, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace CommandLine
