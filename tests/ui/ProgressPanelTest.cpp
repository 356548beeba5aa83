// The archive progress panel over tables of run states: title and symbol, bar, counts, rate and time
// left, tally, notes, problems, the drives to eject and the buttons.
#include "PhotoLibraryDialogsTestSupport.h"

#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/common/Colors.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using SheetDriving::child;

namespace {

// Gives each test its own window, model and monitor with a new panel. Tests fill an
// ArchiveProgress by hand, pass it to display() and read the widgets back by object name, so no
// archive run is needed.
class ProgressPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SheetDriving::settle();
        // The window is the parent and deletes the panel. It is declared after the monitor and the
        // model, so it is destroyed before them and the panel never outlives what it refers to.
        panel = new ProgressPanel(archive, monitor, &window);
        window.resize(880, 600);
        window.show();
    }

    template <typename T = QWidget> T* find(const char* name) {
        return child<T>(panel, QString::fromLatin1(name));
    }
    // Asks whether the widget would be visible if the panel were, which also counts a hidden
    // section around it and does not depend on the window really being on screen.
    bool shown(const char* name) { return find(name)->isVisibleTo(panel); }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    // All eject buttons share one object name, so they are collected as a list and not through
    // find().
    QStringList ejectButtons() {
        QStringList texts;
        for (QPushButton* button : panel->findChildren<QPushButton*>("eject"))
            texts << button->text();
        return texts;
    }

    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    QWidget window;
    ProgressPanel* panel = nullptr;
};

TEST_F(ProgressPanelTest, DurationsAreWrittenInTwoAbbreviatedUnits) {
    // Fractions are cut, not rounded: 59.99 gives "59s". A zero second unit is dropped, so 60
    // gives "1m" and 3601 gives "1h". Hours start only above 3600, which is why 3600 itself reads
    // "60m" while 3600.5 reads "1h". There is no day unit: 90000 / 3600 = 25 gives "25h". Values
    // that are not finite give an empty text.
    const std::pair<double, QString> cases[] = {
        {0, "0s"},       {0.9, "0s"},       {1.5, "1s"},    {59.99, "59s"}, {60, "1m"},
        {200, "3m 20s"}, {3599, "59m 59s"}, {3600, "60m"},  {3600.5, "1h"}, {3601, "1h"},
        {3900, "1h 5m"}, {7260, "2h 1m"},   {90000, "25h"}, {NAN, ""},      {INFINITY, ""},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ProgressPanel::durationText(seconds), expected);
    }
}

// Feeds the panel one set of counts per row and checks title, symbol, buttons and the colour of
// the failure count together, because all of them derive from the same few numbers.
TEST_F(ProgressPanelTest, TitleSymbolAndButtonsFollowTheRunsState) {
    struct Case {
        const char* what;
        bool running;
        bool cancelled;
        int failed;
        int copied;
        int skipped;
        QString title;
        QString symbol;
    };
    // Running outranks everything, even three failures. Afterwards the title is "Stopped" when the
    // run was cancelled, or when there were failures and nothing was copied or skipped; one
    // skipped item is enough to keep "Archive complete". The symbol ignores that distinction and
    // turns into the triangle as soon as one item failed, so a cancelled run without failures
    // keeps the seal.
    const Case cases[] = {
        {"running", true, false, 3, 0, 0, "Copying…", "arrow.triangle.2.circlepath"},
        {"complete", false, false, 0, 3, 0, "Archive complete", "checkmark.seal.fill"},
        {"nothing to archive", false, false, 0, 0, 0, "Archive complete", "checkmark.seal.fill"},
        {"complete with failures", false, false, 1, 2, 0, "Archive complete",
         "exclamationmark.triangle.fill"},
        {"failures beside items already there", false, false, 2, 0, 1, "Archive complete",
         "exclamationmark.triangle.fill"},
        {"every item failed", false, false, 3, 0, 0, "Stopped", "exclamationmark.triangle.fill"},
        {"stopped", false, true, 0, 1, 0, "Stopped", "checkmark.seal.fill"},
        {"stopped with failures", false, true, 2, 1, 0, "Stopped", "exclamationmark.triangle.fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveProgress progress;
        progress.phase = c.running ? QStringLiteral("Copying") : QStringLiteral("Done");
        progress.cancelled = c.cancelled;
        progress.failed = c.failed;
        progress.copied = c.copied;
        progress.skipped = c.skipped;
        // Done equals total in each row, so the title cannot be inferred from unfinished items; a
        // cancelled run is recognised by its flag alone.
        progress.itemsTotal = progress.itemsDone = c.failed + c.copied + c.skipped;
        panel->display(progress, c.running);
        EXPECT_EQ(panel->title(), c.title);
        EXPECT_EQ(panel->symbol(), c.symbol);
        EXPECT_EQ(shown("stop"), c.running);
        EXPECT_EQ(shown("searchLibrary"), !c.running);
        EXPECT_EQ(shown("done"), !c.running);
        // The colour follows the count alone, so it is already red in the running row.
        EXPECT_EQ(find<QLabel>("failedValue")->palette().color(QPalette::WindowText),
                  c.failed >= 1 ? Colors::red() : Colors::secondary());
    }
}

TEST_F(ProgressPanelTest, BarCountsRateAndTimeLeft) {
    struct Case {
        const char* what;
        qint64 done, total;
        double rate;
        bool running;
        int bar;
        QString counts;
        QString rateText; // empty: the right side is hidden
    };
    // The bar counts thousandths of the bytes, not of the items: 500,000 of 2,000,000 gives 250.
    // Time left is the remaining bytes over the rate: 1,500,000 / 7000.9 is about 214 seconds, "3m
    // 34s". Rates of 0.5 and 1 are shown without a time, and so is a run with no bytes remaining.
    // When more is done than was counted, the bar stops at 1000 but the text keeps the real
    // figures.
    const Case cases[] = {
        {"nothing counted yet", 0, 0, 0, true, 0, "0 of 0 items · 0 bytes of 0 bytes", ""},
        {"no rate yet", 500'000, 2'000'000, 0, true, 250, "2 of 4,000 items · 500 KB of 2 MB", ""},
        {"rate below one byte", 500'000, 2'000'000, 0.5, true, 250, "2 of 4,000 items · 500 KB of 2 MB",
         "0 bytes/s"},
        {"rate of exactly one byte", 500'000, 2'000'000, 1, true, 250, "2 of 4,000 items · 500 KB of 2 MB",
         "1 byte/s"},
        {"time left", 500'000, 2'000'000, 7000.9, true, 250, "2 of 4,000 items · 500 KB of 2 MB",
         "7 KB/s · 3m 34s left"},
        {"an hour left", 0, 3'600'000, 1000, true, 0, "2 of 4,000 items · 0 bytes of 3.6 MB",
         "1 KB/s · 60m left"},
        {"just over an hour", 0, 3'601'000, 1000, true, 0, "2 of 4,000 items · 0 bytes of 3.6 MB",
         "1 KB/s · 1h left"},
        {"all bytes done", 2'000'000, 2'000'000, 7000, true, 1000, "2 of 4,000 items · 2 MB of 2 MB",
         "7 KB/s"},
        {"more done than counted", 3'000'000, 2'000'000, 7000, true, 1000, "2 of 4,000 items · 3 MB of 2 MB",
         "7 KB/s"},
        {"ended", 500'000, 2'000'000, 7500, false, 250, "2 of 4,000 items · 500 KB of 2 MB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveProgress progress;
        // With no byte total the item counts are zero too, which covers the moment before anything
        // is counted, where the share must come out as 0 and not as a division by zero.
        progress.itemsDone = c.total ? 2 : 0;
        progress.itemsTotal = c.total ? 4000 : 0;
        progress.bytesDone = c.done;
        progress.bytesTotal = c.total;
        progress.bytesPerSecond = c.rate;
        // A file name is set in each row, so whether it shows depends only on the run still going.
        progress.currentFile = QStringLiteral("IMG_0001.JPG");
        panel->display(progress, c.running);
        EXPECT_EQ(find<QProgressBar>("bar")->value(), c.bar);
        EXPECT_EQ(find<QProgressBar>("bar")->maximum(), 1000);
        EXPECT_EQ(text("counts"), c.counts);
        EXPECT_EQ(shown("rate"), !c.rateText.isEmpty());
        if (!c.rateText.isEmpty()) {
            EXPECT_EQ(text("rate"), c.rateText);
        }
        EXPECT_EQ(shown("currentFile"), c.running);
    }
    // The opposite case: a run that is going but has no file name yet hides the line.
    ArchiveProgress noFile;
    panel->display(noFile, true);
    EXPECT_FALSE(shown("currentFile"));
}

// The same panel is shown three times with changed counts, so the blocks must appear and change
// wording on a later report, not only on the first one.
TEST_F(ProgressPanelTest, TheTallyShowsGroupedCountsAndOnlyTheRemovalBlocksThatHappened) {
    ArchiveProgress progress;
    progress.copied = 12345;
    progress.skipped = 7;
    panel->display(progress, false);
    EXPECT_EQ(text("copiedValue"), "12,345");
    EXPECT_EQ(text("skippedValue"), "7");
    EXPECT_EQ(text("failedValue"), "0");
    EXPECT_EQ(find<QLabel>("copiedValue")->palette().color(QPalette::WindowText), Colors::green());
    // These three stay visible even at zero, as the failed count is here; the removal blocks below
    // appear only with a count above zero.
    for (const char* block : {"copied", "skipped", "failed"})
        EXPECT_TRUE(shown(block)) << block;
    for (const char* block : {"trashed", "removedFromPhotos", "keptForSafety"})
        EXPECT_FALSE(shown(block)) << block;
    EXPECT_FALSE(shown("fromCard"));
    EXPECT_FALSE(shown("frees"));
    EXPECT_FALSE(shown("problemsToggle"));

    progress.trashed = 1200;
    progress.removedFromPhotos = 1;
    progress.keptForSafety = 2;
    progress.skippedFromCard = 3;
    progress.freedBytes = 5'000'000;
    panel->display(progress, false);
    EXPECT_EQ(text("trashedValue"), "1,200");
    EXPECT_EQ(text("removedFromPhotosValue"), "1");
    EXPECT_EQ(text("keptForSafetyValue"), "2");
    for (const char* block : {"trashed", "removedFromPhotos", "keptForSafety"})
        EXPECT_TRUE(shown(block)) << block;
    EXPECT_EQ(text("fromCard"), "3 were offloaded from this card before and skipped.");
    // Photos items among the removed: the Photos wording, even though files went to the Trash too.
    EXPECT_EQ(text("frees"), "Frees 5 MB once Photos' Recently Deleted is emptied (or after 30 days).");
    // With no Photos item left among the removed, the same 5,000,000 bytes are explained by the
    // Trash alone.
    progress.removedFromPhotos = 0;
    panel->display(progress, false);
    EXPECT_EQ(text("frees"), "Frees 5 MB once you empty the Trash.");
}

// The button counts all 250 errors while the list holds the first 200. The second half follows the
// open state from one report to the next and into a new run.
TEST_F(ProgressPanelTest, ProblemsAreCountedInFullAndTheFirst200ListedOnceOpened) {
    ArchiveProgress progress;
    for (int i = 1; i <= 250; ++i)
        progress.errors << QStringLiteral("IMG_%1.JPG: unreadable").arg(i);
    progress.failed = 250;
    panel->display(progress, false);
    auto* toggle = find<QToolButton>("problemsToggle");
    EXPECT_EQ(toggle->text(), "250 problems");
    EXPECT_FALSE(shown("problems")) << "collapsed at first";
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(shown("problems"));
    auto* list = find<QPlainTextEdit>("problems");
    // One line per problem, so the number of lines is the number listed; the size is asserted
    // before the first and last line are read.
    const QStringList lines = list->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.front(), "IMG_1.JPG: unreadable");
    EXPECT_EQ(lines.back(), "IMG_200.JPG: unreadable");
    EXPECT_TRUE(list->isReadOnly());
    EXPECT_TRUE(list->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A later report keeps it open; one line is counted plainly.
    progress.errors = {QStringLiteral("Catalog backup: disk full")};
    panel->display(progress, false);
    // The word stays plural for a single problem, so the text is simply the number followed by
    // "problems".
    EXPECT_EQ(toggle->text(), "1 problems");
    EXPECT_TRUE(shown("problems"));
    // A fresh run closes it again.
    panel->display(ArchiveProgress{}, true);
    // The empty report of a running archive hides the button and also forgets that the list was
    // open. The next error therefore arrives with the list collapsed.
    EXPECT_FALSE(shown("problemsToggle"));
    progress.errors = {QStringLiteral("x: y")};
    panel->display(progress, true);
    EXPECT_FALSE(shown("problems"));
}

TEST_F(ProgressPanelTest, EjectButtonsStandForTheRemovableDrivesAndNeedThemMounted) {
    // Fills the volume list from the machine the test runs on, since one row needs a drive that
    // really is mounted. The list must not be empty before its first entry is taken.
    monitor.refresh();
    ASSERT_FALSE(monitor.volumes().empty());
    const VolumeInfo mounted = monitor.volumes().front();
    ArchiveProgress progress;
    // Three kinds of drive: removable and mounted, not removable, and removable but no longer
    // mounted. The last value of each entry is the removable flag.
    progress.drivesUsed = {
        {mounted.uuid, QStringLiteral("Here"), mounted.url, true},
        {QStringLiteral("fixed"), QStringLiteral("Fixed"), QUrl("file:///fixed"), false},
        {QStringLiteral("path:/nowhere/Gone"), QStringLiteral("Gone"), QUrl("file:///nowhere/Gone"), true}};

    // While the run goes, no drive section even with drives taken up.
    panel->display(progress, true);
    EXPECT_FALSE(shown("driveSection"));

    panel->display(progress, false);
    ASSERT_TRUE(shown("driveSection"));
    EXPECT_EQ(text("doneWithDrive"), "Done with the drive?");
    // Buttons keep the order of the drives used, with the fixed one left out.
    EXPECT_EQ(ejectButtons(), (QStringList{"Eject Here", "Eject Gone"}));
    const auto buttons = panel->findChildren<QPushButton*>("eject");
    EXPECT_TRUE(buttons[0]->isEnabled());
    EXPECT_FALSE(buttons[1]->isEnabled()) << "not mounted: offered, but disabled";
    EXPECT_FALSE(shown("ejectMessage"));

    // None removable: the question without buttons.
    progress.drivesUsed = {{QStringLiteral("fixed"), QStringLiteral("Fixed"), QUrl("file:///fixed"), false}};
    panel->display(progress, false);
    EXPECT_TRUE(shown("driveSection"));
    // The search finds hidden children as well, so the buttons of the previous report must be gone
    // from the panel, not just invisible.
    EXPECT_TRUE(ejectButtons().isEmpty());
    // No drives at all: no section.
    progress.drivesUsed.clear();
    panel->display(progress, false);
    EXPECT_FALSE(shown("driveSection"));
}

TEST_F(ProgressPanelTest, ButtonsCallTheModel) {
    // The spy has to be attached before the click, as it records only signals sent after it was
    // created.
    QSignalSpy library(panel, &ProgressPanel::openLibrary);
    // The button is hidden while a run is going, so an ended run is shown first.
    panel->display(ArchiveProgress{}, false);
    QTest::mouseClick(find<QPushButton>("searchLibrary"), Qt::LeftButton);
    EXPECT_EQ(library.count(), 1);
    // Being the default button lets Enter press it in a dialog.
    EXPECT_TRUE(find<QPushButton>("done")->isDefault());
}

} // namespace
