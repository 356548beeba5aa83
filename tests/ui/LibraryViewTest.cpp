// The library screen on real catalogs and drives: the frame and its subtitle, the search field, the
// two toolbar menus and when they are offered, the restore selection, the rebuild from a drive's
// backup, the label and naming alerts, the error alert, printing, and every banner row driven
// through the real library jobs.
#include "ui/LibraryFixture.h"

#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"
#include "ui/ModalAnswer.h"
#include "ui/common/Presenter.h"
#include "ui/library/LibraryBanners.h"
#include "ui/library/LibraryDetailPane.h"
#include "ui/library/LibraryEmptyState.h"
#include "ui/library/LibraryRecoveryView.h"
#include "ui/library/LibraryResultsGrid.h"
#include "ui/library/LibraryView.h"
#include "ui/library/PeopleStrip.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

void settle() {
    LibraryFixture::settle();
}

// Answers the one-folder chooser with `folder`, or cancels it when empty.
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

void flipByte(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path;
    QByteArray bytes = file.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    file.seek(0);
    file.write(bytes);
}

QStringList entries(QToolButton* button) {
    QStringList texts;
    for (QAction* action : button->menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

void trigger(QToolButton* button, const QString& entry) {
    for (QAction* action : button->menu()->actions())
        if (action->text() == entry) return action->trigger();
    FAIL() << "no entry " << entry;
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class LibraryScreen : public ::testing::Test {
protected:
    void TearDown() override {
        view.reset();
        settle();
    }

    // The screen over the fixture's library (drives and the archived shoot), or over an empty
    // catalog of the test's own.
    void open(bool withDrives) {
        if (withDrives) {
            fixture = std::make_unique<LibraryFixture>(data.path() + QStringLiteral("/Catalog.sqlite"),
                                                       scratch.path());
            model = std::make_unique<LibraryModel>(fixture->catalog());
        } else {
            own = std::make_unique<Catalog>(Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite")));
            model = std::make_unique<LibraryModel>(*own);
        }
        view = std::make_unique<LibraryView>(*model, monitor, archive, session);
        view->resize(1100, 700);
        view->show();
        settle();
    }
    Catalog& catalog() { return fixture ? fixture->catalog() : *own; }

    template <typename T> T* find(const QString& name) {
        T* found = view->findChild<T*>(name);
        if (!found && view->toolBar()) found = view->toolBar()->findChild<T*>(name);
        return found;
    }
    QToolButton* actions() { return find<QToolButton>("libraryActions"); }
    QToolButton* addArchive() { return find<QToolButton>("addExistingArchive"); }
    bool shown(const QString& name) { return find<QWidget>(name)->isVisibleTo(view.get()); }
    QDialog* current() { return Presenter::of(view.get()).current(); }
    QWidget* overdueRow(const QString& uuid) { return find<QWidget>(QStringLiteral("overdue:") + uuid); }
    QPushButton* checkButton(const QString& uuid) {
        return overdueRow(uuid)->findChild<QPushButton*>("checkNow");
    }

    std::optional<CatalogVolume> listed(const QString& uuid) {
        for (const CatalogVolume& volume : model->volumes())
            if (volume.uuid == uuid) return volume;
        return std::nullopt;
    }

    const TempFolder data{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    const TempFolder scratch;
    std::unique_ptr<LibraryFixture> fixture;
    std::unique_ptr<Catalog> own;
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    CullSession session;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<LibraryView> view;
};

TEST(LibraryScreenSubtitle, GroupsTheItemsAndCountsTheDrivesPlainly) {
    const struct {
        qint64 total;
        qsizetype drives;
        const char* text;
    } cases[] = {{0, 0, "0 items on 0 drives"},
                 {1, 1, "1 item on 1 drive"},
                 {12345, 2, "12,345 items on 2 drives"},
                 {2, 1234, "2 items on 1234 drives"}};
    for (const auto& c : cases)
        EXPECT_EQ(LibraryView::subtitle(c.total, c.drives), c.text);
}

// An empty catalog shows the empty state; indexing a folder switches to the grid with its banner at
// once, and the outcome arrives as a notice. The toolbar holds the field and both menus as written.
TEST_F(LibraryScreen, EmptyCatalogIndexingAndToolbar) {
    open(false);
    EXPECT_EQ(view->windowTitle(), "Library");
    EXPECT_EQ(find<QLabel>("subtitle")->text(), "0 items on 0 drives");
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("results"));
    EXPECT_FALSE(shown("peopleStrip"));

    auto* search = find<QLineEdit>("search");
    EXPECT_EQ(search->placeholderText(), "dog, beach, Mirel, receipt, IMG_4120, 2024…");
    QTest::keyClicks(search, "beach");
    EXPECT_EQ(model->text(), "beach");
    model->setText("dog");
    EXPECT_EQ(search->text(), "dog");
    EXPECT_EQ(entries(actions()),
              (QStringList{"Restore photos, a day, or a trip…", "Make a second copy of everything at risk…",
                           "Rebuild my library from this drive…", "—", "Print drive labels…",
                           "Print archive inventory…"}));
    EXPECT_EQ(actions()->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(entries(addArchive()), (QStringList{"Index a Drive or Folder…",
                                                  "Index with Checksums (slower, enables health checks)…"}));
    EXPECT_EQ(addArchive()->toolTip(),
              "Add media that's already on a drive to the search index, without copying it");
    EXPECT_FALSE(addArchive()->icon().isNull());
    model->setText("");

    // A cancelled panel starts nothing; the empty state's button asks with the same panel.
    answerFolder(QString());
    trigger(addArchive(), "Index a Drive or Folder…");
    EXPECT_FALSE(model->indexing());
    QString emptyStateTitle;
    answerFolder(QString(), &emptyStateTitle);
    view->emptyState()->indexButton()->click();
    EXPECT_EQ(emptyStateTitle, "Choose a drive or folder of photos/videos to add to the library");
    EXPECT_FALSE(model->indexing());

    const QString folder = scratch.path() + QStringLiteral("/Beach");
    QDir().mkpath(folder);
    for (int i = 0; i < 3; ++i)
        GeneratedMedia::writeJpeg(folder + QStringLiteral("/IMG_%1.JPG").arg(i), QSize(64, 48), i + 1);
    QString title;
    answerFolder(folder, &title);
    trigger(addArchive(), "Index with Checksums (slower, enables health checks)…");
    EXPECT_EQ(title, "Choose a drive or folder of photos/videos to add to the library");
    ASSERT_TRUE(model->indexing());
    // Indexing has begun: the grid and detail pane show at once, the banner above with a moving bar.
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_TRUE(shown("results"));
    EXPECT_TRUE(shown("indexingBanner"));
    EXPECT_EQ(find<QLabel>("indexingText")->text(), "Scanning 0 of 0");
    EXPECT_EQ(find<QProgressBar>("indexingBar")->maximum(), 0) << "no range: Qt's moving bar";
    EXPECT_FALSE(actions()->isEnabled()) << "no library action while indexing";
    EXPECT_TRUE(addArchive()->isEnabled()) << "another folder may still be indexed";

    ASSERT_TRUE(EventLoop::waitUntil([&] { return model->notice().has_value(); }));
    settle();
    EXPECT_EQ(find<QLabel>("noticeText")->text(), "Added 3 items from “Beach” to the library.");
    EXPECT_FALSE(shown("indexingBanner"));
    EXPECT_TRUE(actions()->isEnabled());
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_TRUE(find<QLabel>("subtitle")->text().startsWith("3 items on 1 drive"))
        << find<QLabel>("subtitle")->text();
    // With no result highlighted the pane is the drive list; a highlighted result gets its details.
    EXPECT_FALSE(view->detailPane()->showsItem());
    model->setSelection(model->results().front().id);
    EXPECT_TRUE(view->detailPane()->showsItem());
    EXPECT_EQ(view->detailPane()->width(), LibraryView::detailWidth);
    EXPECT_GE(view->resultsGrid()->width(), LibraryView::minimumGridWidth);
}

// The restore sheet opens on the marks, else on the highlighted result, else on nothing; it
// closes by its own dismissal, and the marks stay.
TEST_F(LibraryScreen, RestoreSheetSelection) {
    open(false);
    const std::vector<qint64> ids = LibraryFixture::addRows(catalog(), "shelf", 5, "Shelf");
    model->refresh();
    settle();
    ASSERT_EQ(model->results().size(), 5u);

    const auto sheetItems = [&] {
        auto* sheet = qobject_cast<LibraryRecoveryView*>(current());
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return QSet<qint64>{};
        EXPECT_EQ(sheet->mode(), LibraryRecoveryView::Mode::restore);
        EXPECT_TRUE(EventLoop::waitUntil([&] { return !sheet->loading(); }));
        QSet<qint64> found;
        for (const CatalogAsset& asset : sheet->items())
            found.insert(asset.id);
        sheet->reject();
        EXPECT_FALSE(view->restoring());
        return found;
    };
    const struct {
        QSet<qint64> marked;
        std::optional<qint64> highlighted;
        QSet<qint64> expected;
    } cases[] = {{{ids[0], ids[1], ids[2]}, ids[4], {ids[0], ids[1], ids[2]}},
                 {{}, ids[4], {ids[4]}},
                 {{}, std::nullopt, {}}};
    for (const auto& c : cases) {
        view->setMarked(c.marked);
        model->setSelection(c.highlighted);
        trigger(actions(), "Restore photos, a day, or a trip…");
        EXPECT_TRUE(view->restoring());
        EXPECT_EQ(sheetItems(), c.expected);
        EXPECT_EQ(view->marked(), c.marked) << "the marks stay";
    }

    trigger(actions(), "Make a second copy of everything at risk…");
    auto* copy = qobject_cast<LibraryRecoveryView*>(current());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mode(), LibraryRecoveryView::Mode::secondCopy);
    EXPECT_TRUE(view->replicating());
    view->setReplicating(false); // clearing the state closes the sheet
    EXPECT_EQ(current(), nullptr);
}

// The label and naming alerts: each saves only through "Save", and however it closes its state is
// cleared. A name another group has merges the two; an empty name removes it.
TEST_F(LibraryScreen, DriveLabelAndNamingAlerts) {
    open(false);
    const std::vector<qint64> assets = LibraryFixture::addRows(catalog(), "shelf", 4, "Shelf");
    // Two faces each of two people far apart: two groups.
    std::vector<float> first(128, 0.f), second(128, 0.f);
    first[0] = 1.f;
    second[1] = 1.f;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(catalog().addFace(assets[size_t(i)], first, std::nullopt));
        ASSERT_TRUE(catalog().addFace(assets[size_t(i + 2)], second, std::nullopt));
    }
    model->refresh();
    settle();
    ASSERT_EQ(model->people().size(), 2u);
    EXPECT_TRUE(shown("peopleStrip")) << "the strip shows while there are people";
    const CatalogVolume drive = catalog().volumes().front();

    // Save keeps the text as typed; Cancel and closing save nothing.
    view->setDriveLabel("Shelf 3");
    view->setLabelDrive(drive);
    QDialog* alert = current();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "Drive label");
    auto* field = alert->findChild<QLineEdit*>();
    EXPECT_EQ(field->text(), "Shelf 3");
    EXPECT_EQ(field->placeholderText(), "Shelf or label");
    field->setText(" Top shelf ");
    alert->findChild<QDialogButtonBox*>()->buttons().front()->click();
    EXPECT_EQ(view->labelDrive(), std::nullopt);
    EXPECT_EQ(catalog().driveLabels()["shelf"], " Top shelf ");
    settle();
    EXPECT_EQ(model->driveLabels().at("shelf"), " Top shelf ") << "saving refreshes";
    for (const bool cancel : {true, false}) {
        view->setLabelDrive(drive);
        current()->findChild<QLineEdit*>()->setText("Gone");
        if (cancel)
            current()->findChild<QDialogButtonBox*>()->buttons().back()->click();
        else
            current()->close();
        EXPECT_EQ(view->labelDrive(), std::nullopt);
        EXPECT_EQ(current(), nullptr);
        EXPECT_EQ(catalog().driveLabels()["shelf"], " Top shelf ");
    }

    // The drive list's "Label…" opens the alert on the drive's label.
    ASSERT_FALSE(view->detailPane()->driveEntries().empty());
    view->detailPane()->driveEntries().front()->labelButton()->click();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->windowTitle(), "Drive label");
    EXPECT_EQ(current()->findChild<QLineEdit*>()->text(), " Top shelf ");
    EXPECT_EQ(view->labelDrive()->uuid, "shelf");
    current()->reject();

    const auto name = [&](const CatalogPerson& person, const QString& text) {
        view->setNameText(QString());
        view->setNaming(person);
        QDialog* naming = current();
        ASSERT_NE(naming, nullptr);
        EXPECT_EQ(naming->windowTitle(), "Who is this?");
        EXPECT_EQ(naming->findChild<QLineEdit*>()->placeholderText(), "Name");
        EXPECT_TRUE(naming->findChildren<QLabel*>().size() >= 2);
        naming->findChild<QLineEdit*>()->setText(text);
        naming->findChild<QDialogButtonBox*>()->buttons().front()->click();
        EXPECT_EQ(view->naming(), std::nullopt);
        settle();
    };
    const std::vector<CatalogPerson> people = model->people();
    name(people[0], "Mirel");
    name(people[1], "Mirel");
    ASSERT_EQ(model->people().size(), 1u) << "the same name merges the groups";
    EXPECT_EQ(model->people()[0].name, "Mirel");
    name(model->people()[0], "");
    for (const CatalogPerson& person : model->people())
        EXPECT_TRUE(person.name.value_or(QString()).isEmpty()) << "an empty name removes it";
    view->setNaming(model->people()[0]);
    current()->reject();
    EXPECT_EQ(view->naming(), std::nullopt);
}

// The model's errors come up in the "Brindlow" alert; OK or closing it clears them.
TEST_F(LibraryScreen, ErrorAlertClearsTheMessage) {
    open(false);
    CatalogVolume gone;
    gone.uuid = "not-mounted";
    gone.name = "Attic";
    for (const bool byButton : {true, false}) {
        model->checkDrive(gone, monitor);
        auto* alert = qobject_cast<QMessageBox*>(current());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), "Brindlow");
        EXPECT_EQ(alert->text(), "Plug in “Attic” to check it.");
        if (byButton)
            alert->button(QMessageBox::Ok)->click();
        else
            alert->close();
        EXPECT_EQ(model->message(), std::nullopt);
        EXPECT_EQ(current(), nullptr);
    }
    // A message that changes while shown changes the alert; one cleared elsewhere closes it.
    model->setMessage("one");
    model->setMessage("two");
    EXPECT_EQ(qobject_cast<QMessageBox*>(current())->text(), "two");
    model->setMessage(std::nullopt);
    EXPECT_EQ(current(), nullptr);
}

// A message set while the screen is not on view (the user is on another section, where the library
// screen does not exist) comes up as soon as the screen does, made afresh or shown again; once
// dismissed, the same text set again alerts again.
TEST_F(LibraryScreen, AMessageSetElsewhereAlertsWhenTheScreenComesIntoView) {
    open(false);
    const auto alertText = [&]() -> QString {
        auto* alert = qobject_cast<QMessageBox*>(current());
        return alert && alert->isVisible() ? alert->text() : QString();
    };
    CatalogVolume gone;
    gone.uuid = "not-mounted";
    gone.name = "Attic";

    view.reset(); // another section is shown
    model->checkDrive(gone, monitor);
    ASSERT_TRUE(model->message());
    view = std::make_unique<LibraryView>(*model, monitor, archive, session);
    view->resize(1100, 700);
    view->show();
    settle();
    EXPECT_EQ(alertText(), "Plug in “Attic” to check it.");
    auto* alert = qobject_cast<QMessageBox*>(current());
    ASSERT_NE(alert, nullptr);
    alert->button(QMessageBox::Ok)->click();
    EXPECT_EQ(model->message(), std::nullopt);

    view->hide();
    model->checkDrive(gone, monitor);
    EXPECT_EQ(current(), nullptr) << "nothing comes up over a screen not on view";
    view->show();
    settle();
    EXPECT_EQ(alertText(), "Plug in “Attic” to check it.");
    ASSERT_NE(current(), nullptr);
    current()->close();
    EXPECT_EQ(model->message(), std::nullopt);
}

// Rebuilding from a drive's backup: a cancelled panel shows nothing, a dismissed confirmation starts
// nothing, a confirmed one empties the marks and rebuilds.
TEST_F(LibraryScreen, RebuildFromADriveBackup) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(true);
    answerFolder(QString());
    trigger(actions(), "Rebuild my library from this drive…");
    EXPECT_EQ(view->backupToLoad(), std::nullopt);
    EXPECT_EQ(current(), nullptr);

    for (const bool confirm : {false, true}) {
        view->setMarked({1, 2});
        QString title;
        answerFolder(fixture->driveB().mountPoint(), &title);
        trigger(actions(), "Rebuild my library from this drive…");
        EXPECT_EQ(title, "Choose the drive or its Brindlow Library Backup folder");
        ASSERT_EQ(view->backupToLoad(), fixture->driveB().url());
        auto* box = qobject_cast<QMessageBox*>(current());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Rebuild the library from this snapshot?");
        EXPECT_EQ(box->informativeText(), "The snapshot replaces the current library. Brindlow saves a "
                                          "recovery copy of an existing catalog first.");
        if (!confirm) {
            box->reject();
            EXPECT_EQ(view->backupToLoad(), std::nullopt);
            EXPECT_EQ(model->job(), std::nullopt) << "dismissing starts nothing";
            EXPECT_EQ(view->marked().size(), 2);
            continue;
        }
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Save existing catalog and rebuild") button->click();
        EXPECT_EQ(view->backupToLoad(), std::nullopt);
        EXPECT_TRUE(view->marked().isEmpty());
        EXPECT_EQ(model->job(), "Rebuilding library…");
        EXPECT_TRUE(shown("jobBanner"));
        EXPECT_FALSE(shown("jobStop")) << "a rebuild cannot be stopped";
        EXPECT_FALSE(actions()->isEnabled());
        EXPECT_FALSE(addArchive()->isEnabled());
    }
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !model->job(); }));
    settle();
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(find<QLabel>("noticeText")->text(), "Library rebuilt from the drive.");
    EXPECT_EQ(model->total(), 2 * fixture->shootItems());
}

// While an archive run goes both menus are unavailable, as are the check and repair buttons.
TEST_F(LibraryScreen, AnArchiveRunDisablesTheMenusAndTheDriveButtons) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(true);
    fixture->setArchived(fixture->uuidA(), 400);
    model->setRepairOffer(RepairOffer{fixture->uuidA(), {"x"}});
    model->refresh();
    settle();
    ASSERT_NE(overdueRow(fixture->uuidA()), nullptr);
    EXPECT_TRUE(checkButton(fixture->uuidA())->isEnabled());
    EXPECT_TRUE(find<QPushButton>("repairButton")->isEnabled());

    archive.run({}, ArchiveOptions(Url::fromPath(scratch.path() + QStringLiteral("/Run"))), monitor,
                [](const ArchiveProgress&) {});
    ASSERT_TRUE(archive.running());
    EXPECT_FALSE(actions()->isEnabled());
    EXPECT_FALSE(addArchive()->isEnabled());
    EXPECT_FALSE(checkButton(fixture->uuidA())->isEnabled());
    EXPECT_FALSE(find<QPushButton>("repairButton")->isEnabled());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !archive.running(); }));
    EXPECT_TRUE(actions()->isEnabled());
    EXPECT_TRUE(addArchive()->isEnabled());
    EXPECT_TRUE(checkButton(fixture->uuidA())->isEnabled());
    EXPECT_TRUE(find<QPushButton>("repairButton")->isEnabled());
}

// Every row at once, in order; a job row's Stop only for a transfer, and it stops the transfer;
// a check at total 0 has an empty bar; the overdue texts; the notice and the repair offer are
// closed independently.
TEST_F(LibraryScreen, BannersInOrderAndTheirButtons) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(true);
    fixture->setLastChecked(fixture->uuidA(), 200);
    fixture->setArchived(fixture->uuidB(), 400);
    model->refresh();
    settle();
    ASSERT_EQ(model->overdueDrives().size(), 2u);
    EXPECT_EQ(overdueRow(fixture->uuidA())->findChild<QLabel*>("overdueStatus")->text(),
              "Archive A hasn't been checked in over 6 months.");
    EXPECT_EQ(overdueRow(fixture->uuidB())->findChild<QLabel*>("overdueStatus")->text(),
              "Archive B has never been health-checked.");
    EXPECT_EQ(checkButton(fixture->uuidA())->text(), "Check Now");

    // All rows at once. The jobs' first states are published as they start; nothing runs until
    // the event loop does.
    const QString folder = scratch.path() + QStringLiteral("/More");
    QDir().mkpath(folder);
    GeneratedMedia::writeJpeg(folder + QStringLiteral("/IMG_1.JPG"), QSize(64, 48));
    model->setRepairOffer(RepairOffer{fixture->uuidA(), {"x"}});
    model->setNotice("Something happened.");
    model->transfer(fixture->catalog().assets(fixture->uuidA()),
                    LibraryModel::ToFolder{Url::fromPath(scratch.path() + QStringLiteral("/Restored"))},
                    monitor);
    model->index(Url::fromPath(folder), false);
    CatalogVolume empty = *listed(fixture->uuidB());
    empty.assetCount = 0;
    model->checkDrive(empty, monitor);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QStringList order = {"jobBanner",
                               "repairBanner",
                               "indexingBanner",
                               "checkingBanner",
                               "overdue:" + fixture->uuidA(),
                               "overdue:" + fixture->uuidB(),
                               "noticeBanner"};
    int last = -1;
    for (const QString& name : order) {
        QWidget* row = find<QWidget>(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_TRUE(row->isVisibleTo(view.get())) << name;
        const int y = row->mapTo(view.get(), QPoint(0, 0)).y();
        EXPECT_GT(y, last) << name;
        last = y;
    }
    EXPECT_FALSE(shown("fallbackBanner"));
    EXPECT_EQ(find<QLabel>("jobText")->text(), "Preparing files…");
    EXPECT_EQ(find<QLabel>("checkingText")->text(), "Checking Archive B: 0 of 0 files");
    auto* checkBar = find<QProgressBar>("checkingBar");
    EXPECT_EQ(checkBar->maximum(), 1) << "an empty bar, not a moving one";
    EXPECT_EQ(checkBar->value(), 0);
    // Nothing may check a drive while another check, a job or a run is under way.
    EXPECT_FALSE(checkButton(fixture->uuidA())->isEnabled());
    EXPECT_FALSE(find<QPushButton>("repairButton")->isEnabled());

    // The transfer's Stop stops it.
    std::vector<QString> notices;
    QObject::connect(model.get(), &LibraryModel::noticeChanged, [&] {
        if (model->notice()) notices.push_back(*model->notice());
    });
    ASSERT_TRUE(shown("jobStop"));
    find<QPushButton>("jobStop")->click();
    EXPECT_TRUE(model->transferArchiver()->isCancelled());
    ASSERT_TRUE(
        EventLoop::waitUntil([&] { return !model->job() && !model->indexing() && !model->checking(); }));
    settle();
    EXPECT_FALSE(shown("jobBanner"));
    EXPECT_TRUE(std::ranges::any_of(notices, [](const QString& notice) {
        return notice.startsWith("Stopped. ");
    })) << QStringList(notices.begin(), notices.end()).join(" | ");

    // A job without a transfer has no Stop.
    model->setJob("Rebuilding library…");
    EXPECT_TRUE(shown("jobBanner"));
    EXPECT_FALSE(shown("jobStop"));
    EXPECT_FALSE(checkButton(fixture->uuidA())->isEnabled()) << "no check while a job runs";
    model->setJob(std::nullopt);
    EXPECT_TRUE(checkButton(fixture->uuidA())->isEnabled());

    // The notice's close and "Dismiss" leave each other alone.
    model->setRepairOffer(RepairOffer{fixture->uuidA(), {"x"}});
    model->setNotice("Look.");
    find<QToolButton>("closeNotice")->click();
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_TRUE(model->repairOffer());
    EXPECT_TRUE(shown("repairBanner"));
    model->setNotice("Look again.");
    find<QPushButton>("dismissRepair")->click();
    EXPECT_EQ(model->repairOffer(), std::nullopt);
    EXPECT_FALSE(shown("repairBanner"));
    EXPECT_EQ(model->notice(), "Look again.");
}

// Unplugging an overdue drive turns its button into a disabled "Plug it in to check"; plugging it
// back in turns it into "Check Now" with nothing else done. A flipped byte found by the check is
// repaired from the other drive, and the re-check reports the drive healthy.
TEST_F(LibraryScreen, OverdueDriveCheckFindsDamageAndRepairsIt) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(true);
    const QString a = fixture->uuidA();
    fixture->setLastChecked(a, 365);
    model->refresh();
    settle();
    ASSERT_NE(overdueRow(a), nullptr);

    fixture->driveA().unmount();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !monitor.mounted(a); }));
    settle();
    ASSERT_NE(overdueRow(a), nullptr) << "an unplugged drive is still due";
    EXPECT_EQ(checkButton(a)->text(), "Plug it in to check");
    EXPECT_FALSE(checkButton(a)->isEnabled());
    fixture->driveA().mountAgain();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return checkButton(a)->text() == "Check Now"; }));
    EXPECT_TRUE(checkButton(a)->isEnabled());

    const QString damaged = fixture->firstPathOnA();
    flipByte(fixture->driveA().path(damaged));
    std::vector<QString> notices;
    QObject::connect(model.get(), &LibraryModel::noticeChanged, [&] {
        if (model->notice()) notices.push_back(*model->notice());
    });
    checkButton(a)->click();
    EXPECT_TRUE(shown("checkingBanner"));
    EXPECT_FALSE(actions()->isEnabled()) << "no library action during a check";
    EXPECT_TRUE(addArchive()->isEnabled());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model->repairOffer().has_value(); }));
    settle();
    EXPECT_TRUE(shown("repairBanner"));
    EXPECT_EQ(model->repairOffer()->paths, std::vector<QString>{damaged});
    EXPECT_EQ(overdueRow(a), nullptr) << "just checked: no longer due";

    find<QPushButton>("repairButton")->click();
    // Every file counts, companions too.
    const auto isHealthy = [](const QString& notice) {
        return notice.startsWith("Archive A is healthy: all ") &&
               notice.endsWith(" files read back exactly as archived.");
    };
    ASSERT_TRUE(EventLoop::waitUntil([&] { return isHealthy(model->notice().value_or("")); }))
        << model->notice().value_or("none") << " / " << model->message().value_or("");
    EXPECT_NE(std::ranges::find(notices, QStringLiteral("Replacements verified.")), notices.end());
    settle();
    EXPECT_FALSE(shown("repairBanner"));
    EXPECT_EQ(find<QLabel>("noticeText")->text(), *model->notice());
}

// "Print drive labels…" and "Print archive inventory…" print through the print panel; printed to
// PDF, the job titles and the text are the library's.
TEST_F(LibraryScreen, PrintsLabelsAndInventory) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(true);
    view->setLabelDrive(std::nullopt);
    fixture->catalog().labelDrive(fixture->uuidA(), "Shelf 3");
    const struct {
        const char* entry;
        const char* title;
        QString expected;
    } cases[] = {{"Print drive labels…", "Brindlow drive labels", "Shelf 3"},
                 {"Print archive inventory…", "Brindlow archive inventory", fixture->firstPathOnA()}};
    for (const auto& c : cases) {
        const QString pdf = scratch.path() + QStringLiteral("/%1.pdf").arg(c.title);
        QString shownTitle;
        ModalAnswer::next([&](QWidget* modal) {
            auto* dialog = qobject_cast<QPrintDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            shownTitle = dialog->windowTitle();
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(pdf);
            dialog->done(QDialog::Accepted);
        });
        trigger(actions(), c.entry);
        EXPECT_EQ(shownTitle, c.title);
        ASSERT_TRUE(QFile::exists(pdf)) << c.entry;
        const QString info = run("pdfinfo", {pdf});
        if (info.isEmpty()) GTEST_SKIP() << "pdfinfo is not installed";
        EXPECT_TRUE(info.contains(c.title)) << info;
        const QString text = run("pdftotext", {"-enc", "UTF-8", pdf, "-"});
        EXPECT_TRUE(text.contains(c.expected)) << text;
        EXPECT_TRUE(text.contains("Archive B")) << text;
    }
}
