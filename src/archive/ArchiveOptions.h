// The settings of one archive run and the folder schemes a drive can be laid out in.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The folder scheme under an archive root. Stored and shown by its raw value ("yearMonthDay" ...).
enum class ArchiveLayout { yearMonthDay, yearMonth, keepFolders, flat };

namespace ArchiveLayouts {
// In the order the archive screen lists them.
inline constexpr ArchiveLayout allCases[] = {ArchiveLayout::yearMonthDay, ArchiveLayout::yearMonth,
                                             ArchiveLayout::keepFolders, ArchiveLayout::flat};
// The raw value, which is also the layout's identity and its persisted form.
QString rawValue(ArchiveLayout layout);
inline QString id(ArchiveLayout layout) {
    return rawValue(layout);
}
// The picker label, e.g. "Year / Date  (2026/2026-11-29)" (two blanks before the parenthesis).
QString label(ArchiveLayout layout);
// The layout whose raw value is exactly `text` (case matters); nothing for any other text.
std::optional<ArchiveLayout> fromRawValue(const QString& text);
} // namespace ArchiveLayouts

// What one archive run does; a plain value. The defaults are those of a run to one drive with the
// catalog extras and the index page on.
struct ArchiveOptions {
    explicit ArchiveOptions(QUrl destinationRoot) : destinationRoot(std::move(destinationRoot)) {}

    QUrl destinationRoot;           // archive root on the first drive
    std::optional<QUrl> mirrorRoot; // archive root on a second drive receiving the same copies
    ArchiveLayout layout = ArchiveLayout::yearMonthDay;
    bool skipAlreadyArchived = true;
    bool deleteOriginalsAfterVerify = false;
    bool requireTwoCopies = false;
    bool makePreviews = true;
    bool readText = true;
    bool findFaces = true;
    QString renameTemplate; // empty keeps each file's own name
    QString projectName;
    QString copyright;
    QStringList keywords;
    bool allowSpanning = false;
    bool writeDriveIndex = true;
    bool writeMHL = false;                       // while on, nothing is skipped as already archived
    std::optional<qint64> debugCapacity;         // self-test: simulated drive size in bytes
    bool debugTreatSourceAsCard = false;         // self-test: any file item counts as from a card
    std::optional<QString> debugDestinationUUID; // self-test: identity of the first drive
    // What the source could not offer (files the scan had to leave out): lines the run lists first
    // among its errors, naming no item and never counted as failed.
    QStringList sourceErrors;

    friend bool operator==(const ArchiveOptions&, const ArchiveOptions&) = default;
};
