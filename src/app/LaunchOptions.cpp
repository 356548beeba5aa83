/*
 * Turns an argument list into launch options and carries them from one process to another. A
 * launch parses its arguments, and when a window already runs on the library, the options can
 * cross to it as JSON, written by toJson and read back by fromJson. Paths must go through
 * resolvedFrom before that trip, and the receiving window asks refusalByRunningWindow before it
 * acts.
 */
#include "app/LaunchOptions.h"

namespace {

// Whatever follows the option is its value, even another option: in `--open --space` the folder
// becomes "--space", and parse still finds --space as a switch as well.
std::optional<QString> valueOf(const QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    // With the list {"brindlow", "--open"}, `at` is 1 and at + 1 equals the size 2, so there is no
    // value to read.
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

LaunchOptions LaunchOptions::resolvedFrom(const QDir& folder) const {
    LaunchOptions resolved = *this;
    // An absolute path keeps its root and ignores `folder`; a relative one is joined to it and
    // then cleaned, so "../b" from /home/a becomes /home/b.
    if (open) resolved.open = QDir::cleanPath(folder.absoluteFilePath(*open));
    if (snapshot) resolved.snapshot = QDir::cleanPath(folder.absoluteFilePath(*snapshot));
    return resolved;
}

std::optional<QString> LaunchOptions::refusalByRunningWindow(bool cullInUse) const {
    if (snapshot)
        return QStringLiteral("a snapshot run ends its program, so it needs a Brindlow of its own; close "
                              "the running window and take the snapshot again.");
    // Only a folder to open clashes with a cull in use; a launch that asks for a section alone is
    // still taken.
    if (open && cullInUse)
        return QStringLiteral("its window is busy with another cull, so %1 was not opened; open it there "
                              "with Open Folder or Card\u2026")
            .arg(*open);
    return std::nullopt;
}

Json LaunchOptions::toJson() const {
    Json json = Json::object();
    writeOptional(json, "open", open);
    writeOptional(json, "section", section);
    writeOptional(json, "snapshot", snapshot);
    writeOptional(json, "select", select);
    // Both switches are written even when false, because fromJson requires their keys.
    writeRequired(json, "space", space);
    writeRequired(json, "compare", compare);
    return json;
}

LaunchOptions LaunchOptions::fromJson(const Json& json) {
    JsonRead::requireObject(json, "launch options");
    LaunchOptions options;
    JsonRead::optional(json, "open", options.open);
    JsonRead::optional(json, "section", options.section);
    JsonRead::optional(json, "snapshot", options.snapshot);
    JsonRead::optional(json, "select", options.select);
    JsonRead::required(json, "space", options.space);
    JsonRead::required(json, "compare", options.compare);
    return options;
}

QString LaunchOptions::help() {
    // parse reads the first six options listed here; the remaining ones set no field of
    // LaunchOptions.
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
