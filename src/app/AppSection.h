// The section the main window shows: the cull, the archive or the library screen.
#pragma once

#include <QString>

#include <array>
#include <optional>

enum class AppSection { cull, archive, library };

namespace AppSections {

// Every section, in sidebar order.
inline constexpr std::array<AppSection, 3> all = {AppSection::cull, AppSection::archive, AppSection::library};

// "cull", "archive", "library".
QString raw(AppSection section);
// The section whose raw value is exactly `text` (case matters); none for any other text.
std::optional<AppSection> fromRaw(const QString& text);

} // namespace AppSections
