/*
 * Turns a folder layout into its stored text or its picker label, and stored text back into a
 * layout.
 */
#include "archive/ArchiveOptions.h"

namespace ArchiveLayouts {

QString rawValue(ArchiveLayout layout) {
    switch (layout) {
    case ArchiveLayout::yearMonthDay:
        return QStringLiteral("yearMonthDay");
    case ArchiveLayout::yearMonth:
        return QStringLiteral("yearMonth");
    case ArchiveLayout::keepFolders:
        return QStringLiteral("keepFolders");
    case ArchiveLayout::flat:
        return QStringLiteral("flat");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; gives a
    // null string.
    return {};
}

QString label(ArchiveLayout layout) {
    switch (layout) {
    case ArchiveLayout::yearMonthDay:
        return QStringLiteral("Year / Date  (2026/2026-11-29)");
    case ArchiveLayout::yearMonth:
        return QStringLiteral("Year / Month  (2026/11 November)");
    case ArchiveLayout::keepFolders:
        return QStringLiteral("Keep my folder structure");
    case ArchiveLayout::flat:
        return QStringLiteral("One folder");
    }
    return {};
}

std::optional<ArchiveLayout> fromRawValue(const QString& text) {
    // Searching through rawValue() keeps both directions in step, but a layout absent from
    // allCases would never be found again.
    for (const ArchiveLayout layout : allCases)
        if (rawValue(layout) == text) return layout;
    return std::nullopt;
}

} // namespace ArchiveLayouts
