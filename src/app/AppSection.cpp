/*
 * Converts sections to text and back; fromRaw tries raw on each entry of the all array, so a
 * section left out there could not be read back.
 */
#include "app/AppSection.h"

namespace AppSections {

QString raw(AppSection section) {
    switch (section) {
    case AppSection::cull:
        return QStringLiteral("cull");
    case AppSection::archive:
        return QStringLiteral("archive");
    case AppSection::library:
        return QStringLiteral("library");
    }
    return {};
}

std::optional<AppSection> fromRaw(const QString& text) {
    for (AppSection section : all)
        if (raw(section) == text) return section;
    return std::nullopt;
}

} // namespace AppSections
