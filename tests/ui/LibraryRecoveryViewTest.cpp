// The restore and second-copy sheet over a real catalog file: the entries each scope covers, the
// day bounds (a daylight-saving day included), the missing-drive names, the second-copy rules, a
// library job in progress, the folder panel, and whole transfers onto real drives.
#include "library/ArchiveDrives.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempFiles.h"
#include "ui/ModalAnswer.h"
#include "ui/library/LibraryRecoveryView.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

using Mode = LibraryRecoveryView::Mode;
using Scope = LibraryRecoveryView::Scope;

namespace {

QDateTime local(int y, int m, int d, int h, int min) {
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

std::vector<qint64> idsOf(const std::vector<CatalogAsset>& assets) {
    std::vector<qint64> ids;
    for (const CatalogAsset& asset : assets)
        ids.push_back(asset.id);
    return ids;
}

// Waits for the pools and the main thread's queued steps.
void settle() {
    for (int round = 0; round < 8; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        LibraryPools::reads().waitForDone();
        LibraryPools::jobs().waitForDone();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Answers the one-folder chooser with `folder` (an existing folder), or cancels it when empty.
void answerFolder(const QString& folder, QString* shownTitle = nullptr) {
    ModalAnswer::next([folder, shownTitle](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        if (shownTitle) *shownTitle = dialog->windowTitle();
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        const QFileInfo info(folder);
        dialog->setDirectory(info.absolutePath());
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(info.fileName());
        auto* box = dialog->findChild<QDialogButtonBox*>();
        QPushButton* confirm = box ? box->button(QDialogButtonBox::Open) : nullptr;
        if (confirm && confirm->isEnabled())
            confirm->click();
        else
            static_cast<QDialog*>(dialog)->accept();
        if (dialog->isVisible()) dialog->reject();
    });
}

} // namespace

// Entries on drives that are not plugged in, over a catalog file of the test's own.
class RecoverySheet : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [uuid, name] : {std::pair{"drive-b", "B"}, {"drive-a", "a"}, {"drive-c", "C"}})
            catalog.upsertVolume(uuid, name, 0, 0);
    }
    void TearDown() override {
        sheet.reset();
        settle();
    }

    qint64 add(const QString& volume, const QString& relPath, std::optional<QDateTime> captured,
               std::optional<QString> sha = std::nullopt) {
        return catalog.insert(Catalog::NewAsset{volume,
                                                relPath,
                                                MediaKind::photo,
                                                1000,
                                                std::move(sha),
                                                std::move(captured),
                                                std::nullopt,
                                                40,
                                                30,
                                                std::nullopt,
                                                {},
                                                0,
                                                std::nullopt,
                                                QString(),
                                                std::nullopt,
                                                std::nullopt});
    }

    void open(Mode mode, QSet<qint64> selection = {}) {
        sheet = std::make_unique<LibraryRecoveryView>(mode, std::move(selection), model, monitor);
        sheet->open();
        ASSERT_TRUE(EventLoop::waitUntil([&] { return !sheet->loading(); }));
    }

    template <typename T> T* find(const char* name) {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) { return find<QWidget>(name)->isVisibleTo(sheet.get()); }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    bool confirmable() { return find<QPushButton>("confirm")->isEnabled(); }

    const TempFolder data{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    Catalog catalog{Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite"))};
    LibraryModel model{catalog};
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    std::unique_ptr<LibraryRecoveryView> sheet;
};

TEST_F(RecoverySheet, WhileLoadingNothingIsCountedAndAnEmptySelectionCountsNothing) {
    add("drive-b", "x/1.JPG", local(2026, 5, 1, 10, 0));
    sheet = std::make_unique<LibraryRecoveryView>(Mode::restore, QSet<qint64>{}, model, monitor);
    sheet->open();
    // The load's result reaches the sheet only through the main thread's queue.
    EXPECT_TRUE(sheet->loading());
    EXPECT_FALSE(shown("count"));
    EXPECT_FALSE(shown("warning"));
    EXPECT_TRUE(shown("spinner"));
    EXPECT_FALSE(confirmable());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !sheet->loading(); }));
    EXPECT_FALSE(shown("spinner"));
    EXPECT_EQ(text("count"), "0 archive entries");
    EXPECT_FALSE(confirmable());
    EXPECT_EQ(find<QComboBox>("destination")->itemText(0), "Folder on this computer");
    EXPECT_TRUE(find<QPushButton>("confirm")->isDefault());
}

TEST_F(RecoverySheet, ScopesCountDaysWholeFoldDuplicatesAndNameMissingDrivesInCodePointOrder) {
    const QString sha(64, QLatin1Char('7'));
    // One item on two drives (counted once by day), an undated one, a neighbour day and an item
    // just past midnight.
    const qint64 twinB = add("drive-b", "d/TWIN.JPG", local(2026, 5, 2, 0, 0), sha);
    const qint64 twinC = add("drive-c", "d/TWIN.JPG", local(2026, 5, 2, 0, 0), sha);
    const qint64 late = add("drive-a", "d/LATE.JPG", local(2026, 5, 2, 23, 59));
    const qint64 undated = add("drive-a", "d/NODATE.JPG", std::nullopt);
    const qint64 next = add("drive-a", "d/NEXT.JPG", local(2026, 5, 3, 0, 0));
    add("drive-a", "d/BEFORE.JPG", local(2026, 5, 1, 23, 59));

    open(Mode::restore, {late, twinB, twinC, undated});
    // The first selected entry, newest first, is LATE: its day becomes the sheet's.
    EXPECT_EQ(sheet->start(), QDate(2026, 5, 2));
    EXPECT_EQ(sheet->end(), QDate(2026, 5, 2));
    EXPECT_EQ(sheet->items().size(), 4u); // both copies and the undated entry
    EXPECT_EQ(text("count"), "4 archive entries");
    EXPECT_EQ(text("warning"), "Connect these source drives or another complete copy: B, C, a");
    EXPECT_FALSE(shown("start"));

    find<QPushButton>("scope1")->click();
    EXPECT_EQ(sheet->scope(), Scope::day);
    EXPECT_TRUE(shown("start"));
    EXPECT_FALSE(shown("end"));
    EXPECT_EQ(find<QDateEdit>("start")->date(), QDate(2026, 5, 2));
    EXPECT_EQ(idsOf(sheet->items()).size(), 2u) << "the twin once, LATE, nothing of the next day";
    EXPECT_EQ(text("count"), "2 archive entries");
    EXPECT_TRUE(std::ranges::count(idsOf(sheet->items()), late));
    EXPECT_FALSE(std::ranges::count(idsOf(sheet->items()), next));

    find<QPushButton>("scope2")->click();
    EXPECT_TRUE(shown("end"));
    find<QDateEdit>("end")->setDate(QDate(2026, 5, 3));
    EXPECT_EQ(sheet->items().size(), 3u); // both days whole, the undated entry never
    // A "From" past "Through" takes "Through" along; no earlier "Through" is offered.
    find<QDateEdit>("start")->setDate(QDate(2026, 5, 10));
    EXPECT_EQ(sheet->end(), QDate(2026, 5, 10));
    EXPECT_EQ(find<QDateEdit>("end")->minimumDate(), QDate(2026, 5, 10));
    find<QDateEdit>("end")->setDate(QDate(2026, 5, 4));
    EXPECT_EQ(sheet->end(), QDate(2026, 5, 10));
    EXPECT_EQ(text("count"), "0 archive entries");
    EXPECT_FALSE(shown("warning"));
    EXPECT_FALSE(confirmable());
}

TEST_F(RecoverySheet, NamesAreSortedByCodePointsNotByUtf16Units) {
    // U+FF5E is one UTF-16 unit above a surrogate pair's first unit, yet below U+1F600 by code point.
    const QString wide = QString::fromUcs4(U"\U0001F600");
    const QString half = QString::fromUcs4(U"\uFF5E");
    EXPECT_EQ(LibraryRecoveryView::codePointSorted({wide, "a", half, "B", "a", "C"}),
              (QStringList{"B", "C", "a", half, wide}));
}

TEST_F(RecoverySheet, ADaylightSavingDayCountsWhole) {
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const auto [lower, upper] = LibraryRecoveryView::bounds(QDate(2026, 3, 29), QDate(2026, 3, 29));
    EXPECT_EQ(lower.secsTo(upper), 23 * 3600);
    add("drive-a", "d/EARLY.JPG", QDateTime(QDate(2026, 3, 29), QTime(0, 30)));
    add("drive-a", "d/LATE.JPG", QDateTime(QDate(2026, 3, 29), QTime(23, 30)));
    add("drive-a", "d/AFTER.JPG", QDateTime(QDate(2026, 3, 30), QTime(0, 0)));
    open(Mode::restore);
    sheet->setScope(Scope::day);
    sheet->setStart(QDate(2026, 3, 29));
    EXPECT_EQ(sheet->items().size(), 2u);
    qputenv("TZ", saved); // TZ exists from the test main on
    tzset();
}

// A library job running when the user confirms: the model would drop the request, so the sheet
// does not close on it; the button waits for the job's end.
TEST_F(RecoverySheet, ARunningLibraryJobKeepsTheSheetOpenUntilItEnds) {
    const qint64 id = add("drive-a", "d/ONE.JPG", local(2026, 5, 2, 9, 0));
    open(Mode::restore, {id});
    sheet->setPhotos(true);
    EXPECT_TRUE(shown("photosNote"));
    ASSERT_TRUE(confirmable());
    model.setJob(QStringLiteral("Rebuilding"));
    EXPECT_FALSE(confirmable());
    sheet->begin();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(model.job(), QStringLiteral("Rebuilding"));
    model.setJob(std::nullopt);
    EXPECT_TRUE(confirmable());
}

TEST_F(RecoverySheet, ACancelledFolderPanelLeavesTheSheetOpenWithItsChoices) {
    const qint64 id = add("drive-a", "d/ONE.JPG", local(2026, 5, 2, 9, 0));
    open(Mode::restore, {id});
    QString title;
    answerFolder(QString(), &title);
    find<QPushButton>("confirm")->click();
    EXPECT_EQ(title, "Where should the verified photos and videos go?");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(model.job(), std::nullopt);
    EXPECT_EQ(sheet->items().size(), 1u);
}

TEST_F(RecoverySheet, SecondCopiesNeedAMountedDrive) {
    add("drive-a", "d/ONE.JPG", local(2026, 5, 2, 9, 0));
    open(Mode::secondCopy);
    EXPECT_EQ(text("count"), "1 archive entries");
    EXPECT_FALSE(confirmable()); // no drive chosen
    EXPECT_EQ(find<QComboBox>("copyTo")->itemText(0), "Choose a different drive");
    EXPECT_FALSE(shown("alternate"));
    sheet->setDrive("drive-a"); // holds the entry but is not plugged in
    EXPECT_TRUE(shown("alternate"));
    EXPECT_FALSE(confirmable());
    sheet->setAlternate("drive-b");
    EXPECT_TRUE(confirmable());
    sheet->begin(); // the drive is not mounted: nothing starts, the sheet stays
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(model.job(), std::nullopt);
}

namespace {

QByteArray jpeg(int seed) {
    const TempFolder scratch;
    QFile file(GeneratedMedia::writeJpeg(scratch.path() + "/p.jpg", QSize(160, 120), seed));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no generated picture");
    return file.readAll();
}

// The bytes of the first file named `name` below `folder`.
QByteArray foundBelow(const QString& folder, const QString& name) {
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext()) return "<missing>";
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Real loop drives "Archive A" and "Archive B": a shoot on both, one folder on A only, one on B only.
class RecoveryDrives : public ArchiveDrivesTest {
protected:
    void SetUp() override {
        ArchiveDrivesTest::SetUp();
        if (IsSkipped()) return;
        monitor.emplace([](const VolumeInfo&) {});
        for (int i = 1; i <= 2; ++i) {
            const std::vector<File> files{{QStringLiteral("IMG_%1.JPG").arg(i), jpeg(i)}};
            shootA.push_back(archive(*a, "Shoot", files));
            shootB.push_back(archive(*b, "Shoot", files));
        }
        onlyA = archive(*a, "OnlyA", {{"A_1.JPG", jpeg(11)}});
        onlyB = archive(*b, "OnlyB", {{"B_1.JPG", jpeg(21)}});
    }
    void TearDown() override {
        sheet.reset();
        settle();
    }

    void open(Mode mode, QSet<qint64> selection = {}) {
        sheet = std::make_unique<LibraryRecoveryView>(mode, std::move(selection), model, *monitor);
        sheet->open();
        ASSERT_TRUE(EventLoop::waitUntil([&] { return !sheet->loading(); }));
    }
    template <typename T> T* find(const char* name) {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }

    // Confirms and waits for the transfer's notice.
    void confirmAndFinish() {
        model.setNotice(std::nullopt);
        find<QPushButton>("confirm")->click();
        ASSERT_FALSE(sheet->isVisible());
        ASSERT_TRUE(EventLoop::waitUntil([&] { return model.notice().has_value(); }));
        settle();
    }

    std::optional<VolumeMonitor> monitor;
    LibraryModel model{catalog};
    std::unique_ptr<LibraryRecoveryView> sheet;
    std::vector<CatalogAsset> shootA, shootB;
    CatalogAsset onlyA, onlyB;
};

TEST_F(RecoveryDrives, TwoSelectedItemsAreRestoredIntoAFolderAndReadFromBWhenAIsGone) {
    const TempFolder target;
    QDir().mkpath(target.path() + "/Restored");
    open(Mode::restore, {shootA[0].id, shootA[1].id});
    EXPECT_FALSE(find<QWidget>("warning")->isVisibleTo(sheet.get()));
    answerFolder(target.path() + "/Restored");
    confirmAndFinish();
    EXPECT_EQ(model.notice(), "2 items copied and verified.") << model.message().value_or("").toStdString();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(foundBelow(target.path() + "/Restored", QStringLiteral("IMG_%1.JPG").arg(i + 1)),
                  jpeg(i + 1));

    // A unplugged: the sheet names it, and the restore reads B's complete copies.
    a->unmount();
    monitor->refresh();
    const TempFolder second;
    QDir().mkpath(second.path() + "/Again");
    open(Mode::restore, {shootA[0].id, shootA[1].id});
    EXPECT_EQ(find<QLabel>("warning")->text(),
              "Connect these source drives or another complete copy: Archive A");
    answerFolder(second.path() + "/Again");
    confirmAndFinish();
    EXPECT_EQ(model.notice(), "2 items copied and verified.") << model.message().value_or("").toStdString();
    EXPECT_EQ(foundBelow(second.path() + "/Again", "IMG_2.JPG"), jpeg(2));
}

TEST_F(RecoveryDrives, SecondCopiesOntoBWithAAsTheAlternateLeaveNothingAtRisk) {
    open(Mode::secondCopy);
    EXPECT_EQ(sheet->items().size(), 2u); // the shoot is on both drives already
    auto* copyTo = find<QComboBox>("copyTo");
    const int bRow = copyTo->findData(bUUID);
    ASSERT_GT(bRow, 0);
    ASSERT_GT(copyTo->findData(aUUID), 0);
    copyTo->setCurrentIndex(bRow);
    emit copyTo->activated(bRow);
    EXPECT_TRUE(find<QWidget>("alternate")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(find<QPushButton>("confirm")->isEnabled());
    auto* alternate = find<QComboBox>("alternate");
    EXPECT_EQ(alternate->findData(bUUID), -1);
    const int aRow = alternate->findData(aUUID);
    ASSERT_GT(aRow, 0);
    alternate->setCurrentIndex(aRow);
    emit alternate->activated(aRow);
    ASSERT_TRUE(find<QPushButton>("confirm")->isEnabled());
    confirmAndFinish();
    EXPECT_EQ(model.message(), std::nullopt) << model.message().value_or("").toStdString();
    EXPECT_EQ(foundBelow(b->path("Brindlow Second Copies"), "A_1.JPG"), jpeg(11));
    EXPECT_EQ(foundBelow(a->path("Brindlow Second Copies"), "B_1.JPG"), jpeg(21));
    model.setCopies(CatalogQuery::Copies::multiple);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.results().size() >= 4; }));
    QStringList names;
    for (const CatalogAsset& asset : model.results())
        names << asset.fileName;
    EXPECT_TRUE(names.contains("A_1.JPG"));
    EXPECT_TRUE(names.contains("B_1.JPG"));
    EXPECT_TRUE(catalog.allAssets(CatalogQuery::Copies::single).empty());
}

// "Photos library" shows no folder panel; the import and its refusal are reported by the model.
TEST_F(RecoveryDrives, PhotosLibraryRestoresImportWithoutAPanel) {
    TestPhotoLibrary photos;
    open(Mode::restore, {onlyA.id});
    auto* destination = find<QComboBox>("destination");
    destination->setCurrentIndex(1);
    emit destination->activated(1);
    EXPECT_TRUE(sheet->photos());
    confirmAndFinish(); // a panel would hold the click in its own loop and fail the wait
    EXPECT_EQ(model.message(), std::nullopt) << model.message().value_or("").toStdString();
    ASSERT_EQ(photos.storedFiles().size(), 1);
    EXPECT_EQ(TestPhotoLibrary::bytesOf(photos.storedFiles().front()), jpeg(11));

    photos.library().setAuthorizationStatus(PhotoAuthorization::denied);
    open(Mode::restore, {onlyB.id});
    sheet->setPhotos(true);
    confirmAndFinish();
    EXPECT_TRUE(model.notice()->startsWith("0 items copied and verified.")) << model.notice()->toStdString();
    EXPECT_EQ(model.message(), "1 issue\nB_1.JPG — Photos access is required.");
    EXPECT_EQ(photos.storedFileCount(), 1);
}
