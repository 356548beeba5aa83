#include "selftest/CommandLine.h"

#include "core/Url.h"
#include "selftest/Shoot.h"

#include <QDir>

namespace CommandLine {

Launch parse(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--self-test"), Qt::CaseSensitive)) return {Mode::selfTest, {}};
    // Skipping the program path, which could be a file named like an option.
    const QStringList options = arguments.mid(1);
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
