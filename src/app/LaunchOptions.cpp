#include "app/LaunchOptions.h"

namespace {

std::optional<QString> valueOf(const QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments[at + 1];
}

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    LaunchOptions options;
    options.open = valueOf(arguments, QStringLiteral("--open"));
    options.section = valueOf(arguments, QStringLiteral("--section"));
    options.snapshot = valueOf(arguments, QStringLiteral("--snapshot"));
    options.select = valueOf(arguments, QStringLiteral("--select"));
    options.space = arguments.contains(QStringLiteral("--space"));
    options.compare = arguments.contains(QStringLiteral("--compare"));
    return options;
}

QString LaunchOptions::help() {
    return QStringLiteral(
        "Usage: brindlow [options]\n"
        "Cull, archive and catalogue photos and videos.\n"
        "\n"
        "Options:\n"
        "  --open <path>          cull the folder or file at <path> when the window opens\n"
        "  --section <name>       show the cull, archive or library section\n"
        "  --snapshot <file.png>  once the cull is ready, write a picture of each window and quit\n"
        "  --select <name>        with --snapshot: select the item of that name\n"
        "  --space                with --snapshot: show the space summary\n"
        "  --compare              with --snapshot: compare the selected items\n"
        "  --make-demo <folder>   write the demonstration shoot into <folder> and quit\n"
        "  --self-test            run the built-in self-test and quit\n"
        "  -h, --help             show this help and quit\n"
        "  -v, --version          show the version and quit\n");
}
