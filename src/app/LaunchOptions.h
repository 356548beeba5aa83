// The automation options of a window launch: open a folder, pick a section, take snapshots.
#pragma once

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

    // What `brindlow --help` prints: the usage line and every option the program takes, the
    // command-line modes included, one per line, ending in a newline.
    static QString help();
};
