// Drive labels and the archive inventory: their line tables, and the same documents printed to PDF
// through the print code, read back with poppler's tools (text, title) and rendered to PNG pages.
// Set BRINDLOW_PRINT_PAGES to a folder to keep the rendered pages for a look.
#include "LibraryFixture.h"

#include "support/QtPrint.h"

#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QTextDocument>

// Line tables in failure messages, one line each.
inline void PrintTo(const QStringList& lines, std::ostream* out) {
    for (const QString& line : lines)
        *out << "\n  \"" << line.toStdString() << '"';
}

namespace {

// Mid-day, so the local date is 14 November 2023 in every time zone a test machine uses.
const QDateTime captured = QDateTime::fromSecsSinceEpoch(1'699'963'200, Qt::UTC);
const QDateTime printedAt(QDate(2024, 3, 5), QTime(9, 30));

// Runs a poppler tool and gives its standard output as UTF-8.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        throw std::runtime_error((program + " failed: " + process.readAllStandardError()).toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text lines of the PDF, blank ones dropped and runs of blanks made one (pdftotext shows
// paragraph gaps and wide spaces its own way).
QStringList textOf(const QString& pdf) {
    QStringList lines;
    for (const QString& line : run("pdftotext", {"-enc", "UTF-8", pdf, "-"}).split('\n')) {
        const QString kept = QString(line).remove(QChar('\f')).simplified();
        if (!kept.isEmpty()) lines << kept;
    }
    return lines;
}

QString pdfField(const QString& pdf, const QString& field) {
    for (const QString& line : run("pdfinfo", {pdf}).split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed();
    return {};
}

// The words of the lines in order: pdftotext may split a line at a wide gap (the four blanks
// between a date and its path), so the pages are compared word for word.
QStringList wordsOf(const QStringList& lines) {
    return lines.join(' ').split(' ', Qt::SkipEmptyParts);
}

} // namespace

class LibraryPrint : public LibraryFixture {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            GTEST_SKIP() << "poppler-utils is not installed (scripts/install-deps)";
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        catalog.upsertVolume("uuid-alpha", "Alpha", 0, 0);
        catalog.upsertVolume("uuid-beta", "Beta", 0, 0);
        catalog.upsertVolume("uuid-empty", "Empty", 0, 0);
        catalog.labelDrive("uuid-alpha", "Shelf 1");
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        LibraryFixture::TearDown();
    }

    CatalogAsset item(const QString& volume, const QString& path, std::optional<QDateTime> date = captured) {
        const qint64 id = add(volume, path, MediaKind::photo, date);
        for (const CatalogAsset& asset : catalog.assets(volume))
            if (asset.id == id) return asset;
        throw std::runtime_error("no such item");
    }

    // Prints through the model to a PDF on `page` (default: A4 with 15 mm margins); its path.
    QString print(const std::vector<CatalogAsset>& items, bool labelsOnly, const QString& name,
                  std::optional<QPageLayout> page = std::nullopt) {
        const QString pdf = out.path() + '/' + name + ".pdf";
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageLayout(page.value_or(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                                        QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter)));
        model.printInventory(items, labelsOnly, printer);
        // The pages for a look, and proof that the file renders.
        const QByteArray keep = qgetenv("BRINDLOW_PRINT_PAGES");
        const QString pages = keep.isEmpty() ? out.path() : QString::fromLocal8Bit(keep);
        QDir().mkpath(pages);
        run("pdftoppm", {"-png", "-r", "60", pdf, pages + '/' + name});
        EXPECT_FALSE(QDir(pages).entryList({name + "-*.png"}).isEmpty());
        return pdf;
    }

    const TempFolder out;
};

// Labels: a block per drive holding items, labelled or not, whatever items are passed; the drives
// come from the catalog even when the library was never refreshed.
TEST_F(LibraryPrint, LabelsHaveABlockPerDriveHoldingItems) {
    item("uuid-alpha", "2023/a.jpg");
    item("uuid-alpha", "2023/b.jpg");
    const CatalogAsset onBeta = item("uuid-beta", "2022/c.jpg");
    ASSERT_TRUE(model.volumes().empty()) << "never refreshed";

    const QStringList expected{"Brindlow drive labels",
                               QLocale().toString(printedAt, QLocale::ShortFormat),
                               "",
                               "Shelf 1 · Alpha",
                               "uuid-alpha",
                               "2 items · 2 KB",
                               "",
                               "Beta",
                               "uuid-beta",
                               "1 item · 1 KB",
                               ""};
    std::vector<CatalogVolume> drives;
    for (const CatalogVolume& drive : catalog.volumes())
        if (drive.assetCount > 0) drives.push_back(drive);
    EXPECT_EQ(LibraryModel::inventoryLines(drives, catalog.driveLabels(), {onBeta}, true, printedAt),
              expected);

    const QString pdf = print({onBeta}, true, "labels");
    EXPECT_EQ(pdfField(pdf, "Title"), "Brindlow drive labels");
    QStringList text = textOf(pdf);
    ASSERT_GE(text.size(), 2);
    text.removeAt(1); // the time of printing
    QStringList wanted = expected;
    wanted.removeAt(1);
    EXPECT_EQ(wordsOf(text), wordsOf(wanted));
}

// The inventory: the given items by drive in the given order, a drive holding none of them left
// out, an undated item as four spaces and its path, and a drive archived to since the last refresh.
TEST_F(LibraryPrint, InventoryListsTheGivenItemsByDrive) {
    const CatalogAsset a1 = item("uuid-alpha", "2023/11/a1.jpg");
    const CatalogAsset a2 = item("uuid-alpha", "undated/a2.jpg", std::nullopt);
    item("uuid-beta", "2022/not-listed.jpg");
    model.refresh();
    settle();
    ASSERT_EQ(model.volumes().size(), 2u);
    catalog.upsertVolume("uuid-new", "Gamma", 0, 0);
    const CatalogAsset g1 = item("uuid-new", "2024/g1.jpg");

    const std::vector<CatalogAsset> items{a2, g1, a1};
    const QStringList expected{"Brindlow archive inventory",
                               QLocale().toString(printedAt, QLocale::ShortFormat),
                               "",
                               "Shelf 1 · Alpha",
                               "uuid-alpha",
                               "    undated/a2.jpg",
                               "11/14/23    2023/11/a1.jpg",
                               "",
                               "Gamma",
                               "uuid-new",
                               "11/14/23    2024/g1.jpg",
                               ""};
    std::vector<CatalogVolume> drives;
    for (const CatalogVolume& drive : catalog.volumes())
        if (drive.assetCount > 0) drives.push_back(drive);
    EXPECT_EQ(LibraryModel::inventoryLines(drives, catalog.driveLabels(), items, false, printedAt), expected);

    const QString pdf = print(items, false, "inventory");
    EXPECT_EQ(pdfField(pdf, "Title"), "Brindlow archive inventory");
    QStringList text = textOf(pdf);
    ASSERT_GE(text.size(), 2);
    text.removeAt(1);
    QStringList wanted = expected;
    wanted.removeAt(1);
    EXPECT_EQ(wordsOf(text), wordsOf(wanted)) << "the drive added after the refresh is printed too";
}

TEST_F(LibraryPrint, AnEmptyCatalogPrintsTheTitleAndDate) {
    EXPECT_EQ(
        LibraryModel::inventoryLines({}, {}, {}, false, printedAt),
        (QStringList{"Brindlow archive inventory", QLocale().toString(printedAt, QLocale::ShortFormat), ""}));
    const QStringList text = textOf(print({}, true, "empty-labels"));
    ASSERT_EQ(text.size(), 2);
    EXPECT_EQ(text[0], "Brindlow drive labels");
}

// Paper narrower than 200 points still gets the text laid out 200 points wide and scaled to fit, so
// lines are not broken; wide paper gets the width of the paper less its margins.
TEST_F(LibraryPrint, TheTextIsAtLeast200PointsWide) {
    struct Case {
        QSizeF paperPoints;
        qreal marginPoints;
        qreal widthPoints;
    };
    for (const Case& c : {Case{{100, 400}, 10, 200}, Case{{595, 842}, 36, 523}}) {
        const QPageLayout page(QPageSize(c.paperPoints, QPageSize::Point, QString(), QPageSize::ExactMatch),
                               QPageLayout::Portrait,
                               QMarginsF(c.marginPoints, c.marginPoints, c.marginPoints, c.marginPoints),
                               QPageLayout::Point);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageLayout(page);
        const auto document = LibraryModel::inventoryDocument({"Brindlow archive inventory"}, false, printer);
        EXPECT_NEAR(document->pageSize().width() * 72 / printer.resolution(), c.widthPoints, 0.5)
            << c.paperPoints.width();
    }

    item("uuid-alpha", "2023/a-rather-long-folder-name/IMG_0001.jpg");
    const QString pdf =
        print({}, true, "narrow-labels",
              QPageLayout(QPageSize(QSizeF(100, 400), QPageSize::Point, QString(), QPageSize::ExactMatch),
                          QPageLayout::Portrait, QMarginsF(10, 10, 10, 10), QPageLayout::Point));
    const QStringList text = textOf(pdf);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text[0], "Brindlow drive labels") << "the title is not broken";
}
