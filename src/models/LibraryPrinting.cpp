// Printed drive labels and the archive inventory: plain text laid out for the page and printed
// through the print dialog.
#include "core/Plural.h"
#include "models/LibraryModel.h"

#include "catalog/Catalog.h"
#include "media/ByteFormat.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include <algorithm>

namespace {

// Labels are read at arm's length on a drive or its shelf; the inventory is a long list.
constexpr qreal labelPoints = 16;
constexpr qreal inventoryPoints = 10;
// The narrowest the text is laid out: narrower paper gets it scaled down rather than broken into
// a word per line.
constexpr qreal minimumTextWidthPoints = 200;

QString titleOf(bool labelsOnly) {
    return labelsOnly ? QStringLiteral("Brindlow drive labels")
                      : QStringLiteral("Brindlow archive inventory");
}

} // namespace

QPrinter& LibraryModel::pageSettings() {
    // Never deleted: a printer torn down after the application object may reach for its platform.
    static QPrinter* shared = new QPrinter(QPrinter::HighResolution);
    return *shared;
}

QStringList LibraryModel::inventoryLines(const std::vector<CatalogVolume>& drives, const DriveLabels& labels,
                                         const std::vector<CatalogAsset>& items, bool labelsOnly,
                                         const QDateTime& now) {
    const QLocale locale;
    QStringList lines{titleOf(labelsOnly), locale.toString(now, QLocale::ShortFormat), QString()};
    for (const CatalogVolume& drive : drives) {
        QStringList entries;
        if (labelsOnly) {
            entries.append(
                Plural::of(drive.assetCount, QStringLiteral("%1 item · %2"), QStringLiteral("%1 items · %2"))
                    .arg(drive.assetCount)
                    .arg(ByteFormat::string(drive.assetBytes)));
        } else {
            for (const CatalogAsset& item : items) {
                if (item.volumeUUID != drive.uuid) continue;
                const QString date =
                    item.captureDate
                        ? locale.toString(item.captureDate->toLocalTime().date(), QLocale::ShortFormat)
                        : QString();
                entries.append(date + QStringLiteral("    ") + item.relPath);
            }
            if (entries.isEmpty()) continue; // a drive holding none of these items has no block
        }
        const auto label = labels.find(drive.uuid);
        lines.append(label != labels.end() ? label->second + QStringLiteral(" · ") + drive.name : drive.name);
        lines.append(drive.uuid);
        lines.append(entries);
        lines.append(QString());
    }
    return lines;
}

std::unique_ptr<QTextDocument> LibraryModel::inventoryDocument(const QStringList& lines, bool labelsOnly,
                                                               QPrinter& printer) {
    auto document = std::make_unique<QTextDocument>();
    // Laid out in the printer's own units and font metrics, so what was measured is what prints.
    document->documentLayout()->setPaintDevice(&printer);
    document->setDocumentMargin(0);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(labelsOnly ? labelPoints : inventoryPoints);
    document->setDefaultFont(font);
    document->setPlainText(lines.join(QLatin1Char('\n')));

    const qreal perPoint = printer.resolution() / 72.0;
    const QRectF paper = printer.pageLayout().paintRectPoints(); // the paper less its margins
    const qreal widthPoints = std::max(minimumTextWidthPoints, paper.width());
    // Pages of the printable area's shape: printing scales each one to the page width, and the
    // text runs on over as many pages as it needs.
    const qreal heightPoints = paper.width() > 0 ? widthPoints * paper.height() / paper.width() : widthPoints;
    document->setPageSize(QSizeF(widthPoints * perPoint, heightPoints * perPoint));
    return document;
}

void LibraryModel::printInventory(const std::vector<CatalogAsset>& items, bool labelsOnly,
                                  QPrinter& printer) {
    // The lists published at the last refresh may lack a drive archived to since; the catalog has it.
    std::vector<CatalogVolume> drives;
    for (CatalogVolume& drive : catalog().volumes())
        if (drive.assetCount > 0) drives.push_back(std::move(drive));
    const QStringList lines =
        inventoryLines(drives, catalog().driveLabels(), items, labelsOnly, QDateTime::currentDateTime());
    printer.setDocName(titleOf(labelsOnly));
    inventoryDocument(lines, labelsOnly, printer)->print(&printer);
}

void LibraryModel::printInventory(const std::vector<CatalogAsset>& items, bool labelsOnly) {
    const QPrinter& shared = pageSettings();
    QPrinter printer(QPrinter::HighResolution);
    if (!shared.printerName().isEmpty()) printer.setPrinterName(shared.printerName());
    printer.setPageLayout(shared.pageLayout());
    printer.setColorMode(shared.colorMode());
    printer.setDuplex(shared.duplex());
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setWindowTitle(titleOf(labelsOnly));
    if (dialog.exec() != QDialog::Accepted) return;
    printInventory(items, labelsOnly, printer);
}
