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
