// The automation options of a window launch: open a folder, pick a section, take snapshots.
#pragma once

#include "core/Json.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>

// What the process's argument list asks of the window. Each option counts by its first exact,
// case-sensitive occurrence; an option with a value takes the next argument, so one given last is
// ignored. Pure: reads nothing but the list.
struct LaunchOptions {
    std::optional<QString> open;     // --open <path>
    std::optional<QString> section;  // --section <raw value>, kept as given: a wrong one clears it
    std::optional<QString> snapshot; // --snapshot <output path>
    std::optional<QString> select;   // --select <item name>, snapshot runs only
    bool space = false;              // --space, snapshot runs only
    bool compare = false;            // --compare, snapshot runs only

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;

    static LaunchOptions parse(const QStringList& arguments);

    // The options with the paths of --open and --snapshot made absolute from `folder`, so that a
    // process in another working folder takes them as this launch meant them.
    LaunchOptions resolvedFrom(const QDir& folder) const;

    // Why the window already running on the library does not take these options from a later
    // launch; none when it does. A snapshot run ends its program, so that window never runs one for
    // another launch; a folder to cull replaces no cull that is open or being opened (`cullInUse`).
    std::optional<QString> refusalByRunningWindow(bool cullInUse) const;

    // The options as a JSON object, and back. fromJson throws DecodingError on anything but an
    // object of toJson's form (unknown keys are ignored).
    Json toJson() const;
    static LaunchOptions fromJson(const Json& json);

    // What `brindlow --help` prints: the usage line and every option the program takes, the
    // command-line modes included, one per line, ending in a newline.
    static QString help();
};
