// Quitting the window program while the library works: the process quits as the program does (its
// event loop ends, every model stops, the program waits for the pools, then the static objects go
// with the shared catalog) and must end cleanly, in a child process of its own.
#include "app/Quitting.h"

#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/LastingPools.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeInfo.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// In the child: the program's four models over the shared catalog, `start` run on them, and a quit
// as closing the window does, once `midway` holds (or after 60 s, when it never does); says on
// stderr whether the work was midway at the quit, then leaves main's way: the wait, then exit()
// with its static objects torn down, which ends with status 3 when any pool still works as they go.
[[noreturn]] void quitDuring(const std::function<void(LibraryModel&, VolumeMonitor&)>& start,
                             const std::function<bool(const LibraryModel&)>& midway) {
    CullSession session;
    VolumeMonitor volumes([](const VolumeInfo&) {});
    ArchiveModel archive;
    LibraryModel library;
    Quitting::stopSessionOnQuit(*QCoreApplication::instance(), session);
    start(library, volumes);
    // Registered once the shared catalog exists, so it runs before the catalog is destroyed: work
    // still running then would go on inside a catalog about to go.
    Catalog::shared();
    std::atexit([] {
        if (LastingPools::waitForAll(std::chrono::milliseconds(0))) return;
        std::fprintf(stderr, "work still running as the static objects go\n");
        std::_Exit(3);
    });
    bool wasMidway = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        wasMidway = midway(library);
        if (wasMidway) QCoreApplication::quit();
    });
    poll.start(5);
    QTimer::singleShot(60'000, [] { QCoreApplication::quit(); });
    const int status = QCoreApplication::exec();
    std::fprintf(stderr, "quit %s\n", wasMidway ? "with the work midway" : "without seeing the work midway");
    std::exit(Quitting::afterEventLoop(status));
}

// `count` different pictures of about 1 MB in `folder`.
void writePictures(const QString& folder, int count) {
    for (int i = 1; i <= count; ++i)
        GeneratedMedia::writeNoisyJpeg(folder + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                                       QSize(1200, 900));
}

} // namespace

TEST(QuittingDeathTest, AQuitDuringAnIndexJobEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempFolder folder;
    writePictures(folder.path(), 60);
    EXPECT_EXIT(quitDuring([&](LibraryModel& library,
                               VolumeMonitor&) { library.index(Url::fromPath(folder.path()), true); },
                           [](const LibraryModel& library) {
                               const std::optional<IndexingProgress>& indexing = library.indexing();
                               return indexing && indexing->phase == "Indexing" && indexing->done >= 10 &&
                                      indexing->done < indexing->total;
                           }),
                ::testing::ExitedWithCode(0), "quit with the work midway");
}

TEST(QuittingDeathTest, AQuitDuringASecondCopyTransferEndsCleanly) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Archive A"), 160);
    TestDrive b = TestDrives::tmpfs(QStringLiteral("Archive B"), 160);
    const TempFolder source;
    writePictures(source.path(), 60);
    EXPECT_EXIT(quitDuring(
                    [&](LibraryModel& library, VolumeMonitor& volumes) {
                        // The pictures archived onto A through the shared catalog, then copied on to B.
                        std::vector<MediaItem> items;
                        for (int i = 1; i <= 60; ++i) {
                            const QUrl url =
                                Url::fromPath(source.path() +
                                              QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
                            items.emplace_back(url, std::vector<QUrl>{}, MediaKind::photo,
                                               QFileInfo(Url::path(url)).size(), 0, std::nullopt,
                                               QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC),
                                               Url::fromPath(source.path()));
                        }
                        ArchiveOptions options(Url::fromPath(a.path(QStringLiteral("Archive"))));
                        options.layout = ArchiveLayout::flat;
                        options.makePreviews = false;
                        options.readText = false;
                        options.findFaces = false;
                        options.writeDriveIndex = false;
                        Archiver archiver(Catalog::shared());
                        const ArchiveProgress archived = archiver.run(items, options, {});
                        if (archived.copied != 60)
                            std::fprintf(stderr, "archived only %d\n", archived.copied);
                        const std::optional<VolumeInfo> onA = VolumeInfo::of(a.url());
                        const std::optional<VolumeInfo> onB = volumes.mounted(VolumeInfo::of(b.url())->uuid);
                        library.transfer(Catalog::shared().assets(onA->uuid),
                                         LibraryModel::SecondCopy{*onB, std::nullopt}, volumes);
                    },
                    // "<n> of 60 · <name>" past the first item and short of the last: the batch is copying.
                    [](const LibraryModel& library) {
                        const int n = library.job().value_or("").section(u' ', 0, 0).toInt();
                        return n >= 2 && n <= 50;
                    }),
                ::testing::ExitedWithCode(0), "quit with the work midway");
}
