#include "selftest/CommandLine.h"

#include "core/Url.h"
#include "selftest/Shoot.h"

#include <QDir>

namespace CommandLine {

namespace {

// Every option that takes the next argument as its value, whatever that looks like: the shoot's
// folder and the window's launch options.
bool takesValue(const QString& argument) {
    static const QStringList withValue = {QStringLiteral("--make-demo"), QStringLiteral("--open"),
                                          QStringLiteral("--section"), QStringLiteral("--snapshot"),
                                          QStringLiteral("--select")};
    return withValue.contains(argument);
}

} // namespace

Launch parse(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--self-test"), Qt::CaseSensitive)) return {Mode::selfTest, {}};
    // The arguments standing as options, not as an option's value; the program path, which could
    // be a file named like an option, is not one.
    QStringList options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        options << arguments.at(i);
        if (takesValue(arguments.at(i))) ++i;
    }
    if (options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h")))
        return {Mode::help, {}};
    if (options.contains(QStringLiteral("--version")) || options.contains(QStringLiteral("-v")))
        return {Mode::version, {}};
    const qsizetype flag = arguments.indexOf(QStringLiteral("--make-demo"));
    if (flag < 0 || flag + 1 >= arguments.size()) return {Mode::window, {}};
    return {Mode::makeDemo, arguments.at(flag + 1)};
}

int makeDemo(const QString& path, std::FILE* out, std::FILE* err) {
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // Each file that could not be written has been named on the error stream with its reason.
    const int missing = SelfTest::buildShoot(Url::fromPath(absolute));
    if (missing == 0) {
        std::fprintf(out, "Demo shoot written to %s\n", qUtf8Printable(absolute));
        return 0;
    }
    std::fprintf(err, "Demo shoot in %s is incomplete: %d files could not be written\n",
                 qUtf8Printable(absolute), missing);
    return 1;
}

} // namespace CommandLine
