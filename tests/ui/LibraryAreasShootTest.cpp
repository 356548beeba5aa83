// The library areas over what a real archive run recorded: the engine's previews reach every cell,
// the badges count the second drive, and drives aged past the health-check interval turn orange.
#include "ui/LibraryFixture.h"

#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/TempFiles.h"
#include "ui/common/Colors.h"
#include "ui/library/LibraryDetailPane.h"
#include "ui/library/LibraryResultsGrid.h"

#include <QLabel>
#include <QStandardPaths>
#include <QThreadPool>

#include <gtest/gtest.h>

// Runs the results grid and the drive list over a library made by a real archive run onto two
// drives. The first half asks the grid for each preview and waits until they have loaded. The
// second sets the dates of the last health checks, refreshes the model and reads the text and
// colour of both drive entries. The widgets are built after the models and the catalog, so they
// are destroyed before them.
TEST(LibraryAreasOnTheArchivedShoot, EveryCellShowsItsPreviewAndAgedDrivesTurnOrange) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const TempFolder data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    const TempFolder scratch;
    LibraryFixture library(data.path() + QStringLiteral("/Catalog.sqlite"), scratch.path());
    VolumeMonitor monitor([](const VolumeInfo&) {});
    LibraryModel model(library.catalog());
    ArchiveModel archive;
    model.refresh();
    // One row per copy: a shoot of 5 items on two drives gives 10 rows.
    const size_t rows = size_t(library.shootItems()) * 2;
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.results().size() == rows; }));
    {
        LibraryResultsGrid grid(model, monitor);
        LibraryResultsModel* cells = grid.model();
        int withPreview = 0;
        for (int row = 0; row < cells->rowCount(); ++row) {
            const CatalogAsset* asset = cells->asset(row);
            EXPECT_EQ(LibraryResultsDelegate::badgeOf(*asset, cells->online(*asset)).extraCopies, "+1");
            if (!asset->thumbName) continue;
            ++withPreview;
            // Asks for the picture without using the answer; the wait below polls until it has
            // arrived.
            cells->picture(row);
        }
        // Without a single preview the wait below would succeed at once and prove nothing.
        ASSERT_GT(withPreview, 0);
        EXPECT_TRUE(EventLoop::waitUntil([&] {
            for (int row = 0; row < cells->rowCount(); ++row)
                if (cells->asset(row)->thumbName && cells->picture(row).isNull()) return false;
            return true;
        })) << "every preview the run wrote is shown";
    }

    library.setLastChecked(library.uuidA(), 200);
    library.setLastChecked(library.uuidB(), 3, 0);
    model.refresh();
    LibraryDetailPane pane(model, monitor, archive);
    // The refresh arrives later, so the entry pointers are taken only once the new date is there.
    ASSERT_TRUE(EventLoop::waitUntil(
        [&] { return pane.driveEntries().size() == 2 && pane.driveEntries()[0]->drive().lastChecked; }));
    LibraryDriveEntry* a = pane.driveEntries()[0];
    LibraryDriveEntry* b = pane.driveEntries()[1];
    EXPECT_EQ(a->health()->text(), "Last checked 6 months ago — healthy");
    EXPECT_EQ(a->health()->palette().color(QPalette::WindowText), Colors::orange());
    EXPECT_EQ(b->health()->text(), "Last checked 3 days ago — healthy");
    EXPECT_EQ(b->health()->palette().color(QPalette::WindowText), Colors::secondary());

    // Finished pool work can queue events, and events can start new work, hence several rounds.
    for (int round = 0; round < 8; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        LibraryPools::reads().waitForDone();
        QCoreApplication::processEvents();
    }
}
