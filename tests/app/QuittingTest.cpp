// Quitting the window program while the library works: the process quits as the program does (its
// event loop ends, every model stops, the program waits for the pools, then the static objects go
// with the shared catalog) and must end cleanly, in a child process of its own.
#include "app/Quitting.h"

#include "app/MainWindow.h"
#include "app/RootView.h"
#include "library/Indexer.h"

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

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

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

// The `count` pictures of `source` archived onto `a` through the shared catalog, then a transfer
// started that copies them on to `b`.
void copyOnToSecondDrive(LibraryModel& library, VolumeMonitor& volumes, const QString& source, int count,
                         const TestDrive& a, const TestDrive& b) {
    std::vector<MediaItem> items;
    for (int i = 1; i <= count; ++i) {
        const QUrl url =
            Url::fromPath(source + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        items.emplace_back(url, std::vector<QUrl>{}, MediaKind::photo, QFileInfo(Url::path(url)).size(), 0,
                           std::nullopt, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC),
                           Url::fromPath(source));
    }
    ArchiveOptions options(Url::fromPath(a.path(QStringLiteral("Archive"))));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.writeDriveIndex = false;
    Archiver archiver(Catalog::shared());
    const ArchiveProgress archived = archiver.run(items, options, {});
    if (archived.copied != count) std::fprintf(stderr, "archived only %d\n", archived.copied);
    const std::optional<VolumeInfo> onA = VolumeInfo::of(a.url());
    const std::optional<VolumeInfo> onB = volumes.mounted(VolumeInfo::of(b.url())->uuid);
    library.transfer(Catalog::shared().assets(onA->uuid), LibraryModel::SecondCopy{*onB, std::nullopt},
                     volumes);
}

// An index job in its "Indexing" phase, past its tenth item and short of its last.
bool indexingMidway(const LibraryModel& library) {
    const std::optional<IndexingProgress>& indexing = library.indexing();
    return indexing && indexing->phase == "Indexing" && indexing->done >= 10 &&
           indexing->done < indexing->total;
}

// How many items a transfer has copied, from its job text "<n> of <total> · <name>".
int transferred(const LibraryModel& library) {
    return library.job().value_or("").section(u' ', 0, 0).toInt();
}

} // namespace

TEST(QuittingDeathTest, AQuitDuringAnIndexJobEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempFolder folder;
    writePictures(folder.path(), 60);
    EXPECT_EXIT(quitDuring([&](LibraryModel& library,
                               VolumeMonitor&) { library.index(Url::fromPath(folder.path()), true); },
                           indexingMidway),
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
                        copyOnToSecondDrive(library, volumes, source.path(), 60, a, b);
                    },
                    // Past the first item and short of the last: the batch is copying.
                    [](const LibraryModel& library) {
                        return transferred(library) >= 2 && transferred(library) <= 50;
                    }),
                ::testing::ExitedWithCode(0), "quit with the work midway");
}

namespace {

// Where a library job stands when the user quits.
enum class Moment { started, midway, ended };

const char* nameOf(Moment moment) {
    switch (moment) {
    case Moment::started:
        return "started";
    case Moment::midway:
        return "midway";
    case Moment::ended:
        return "ended";
    }
    return "";
}

// How long a quit may take before the child counts as left running: the models stop their jobs at
// the quit and the program waits for them, which takes seconds; a lost quit waits forever.
constexpr std::chrono::seconds quitBound{90};

// In the child: the window program as main() brings it up (the four models, the main window and
// its quit on closing) on the library section, with `start` run on the models. At the first turn of
// the event loop at which `reached` holds, Ctrl+Q closes the window and, in the same turn, the
// tooltip of the toolbar button under the pointer wakes, as Qt's tooltip timer wakes it when it
// fires just then: a window coming up between the close and the quit. The child then ends as main()
// does and says so on stderr; still running quitBound after the quit, it ends with status 9.
[[noreturn]] void closeWindowDuring(const std::function<void(LibraryModel&, VolumeMonitor&)>& start,
                                    const std::function<bool(const LibraryModel&)>& reached) {
    CullSession session;
    VolumeMonitor volumes([](const VolumeInfo&) {});
    ArchiveModel archive;
    LibraryModel library;
    Quitting::stopSessionOnQuit(*QCoreApplication::instance(), session);
    MainWindow window(session, volumes, archive, library);
    Quitting::quitWhenClosed(window);
    window.rootView()->setSection(AppSection::library);
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window)) std::fprintf(stderr, "the window never became active\n");

    bool armed = false, quit = false;
    const auto quitIfReached = [&] {
        if (!armed || quit || !reached(library)) return;
        quit = true;
        std::thread([] {
            std::this_thread::sleep_for(quitBound);
            std::fprintf(stderr, "still running %lld s after the quit\n", qint64(quitBound.count()));
            std::_Exit(9);
        }).detach();
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        if (window.isVisible()) std::fprintf(stderr, "Ctrl+Q left the window open\n");
        auto* button = window.findChild<QToolButton*>(QStringLiteral("addExistingArchive"));
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(button, &help);
    };
    for (auto changed : {&LibraryModel::indexingChanged, &LibraryModel::checkingChanged,
                         &LibraryModel::jobChanged, &LibraryModel::noticeChanged})
        QObject::connect(&library, changed, &window, quitIfReached);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, quitIfReached);
    poll.start(5);
    start(library, volumes);
    // Only once the event loop runs: a quit before it starts is no quit of the program's.
    QTimer::singleShot(0, [&] {
        armed = true;
        quitIfReached();
    });
    const int status = QApplication::exec();
    std::fprintf(stderr, "the window program ended\n");
    std::exit(Quitting::afterEventLoop(status));
}

// A library job's state at each moment: started once it shows progress, midway while its progress
// is past the start and short of the end, ended once its outcome is told.
struct JobMoments {
    std::function<bool(const LibraryModel&)> started, midway;

    std::function<bool(const LibraryModel&)> at(Moment moment) const {
        switch (moment) {
        case Moment::started:
            return started;
        case Moment::midway:
            return midway;
        case Moment::ended:
            break;
        }
        return [](const LibraryModel& library) { return library.notice().has_value(); };
    }
};

constexpr Moment moments[] = {Moment::started, Moment::midway, Moment::ended};

} // namespace

TEST(QuittingDeathTest, ClosingTheWindowDuringAnIndexJobEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempFolder folder;
    writePictures(folder.path(), 24);
    const JobMoments job{[](const LibraryModel& library) { return library.indexing().has_value(); },
                         indexingMidway};
    for (const Moment moment : moments) {
        SCOPED_TRACE(nameOf(moment));
        EXPECT_EXIT(
            closeWindowDuring([&](LibraryModel& library,
                                  VolumeMonitor&) { library.index(Url::fromPath(folder.path()), true); },
                              job.at(moment)),
            ::testing::ExitedWithCode(0), "the window program ended");
    }
}

TEST(QuittingDeathTest, ClosingTheWindowDuringADriveCheckEndsTheProgram) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Checked"), 80);
    QDir().mkpath(drive.path(QStringLiteral("DCIM")));
    writePictures(drive.path(QStringLiteral("DCIM")), 24);
    const JobMoments job{[](const LibraryModel& library) { return library.checking().has_value(); },
                         [](const LibraryModel& library) {
                             const std::optional<CheckingProgress>& checking = library.checking();
                             return checking && checking->done >= 5 && checking->done < checking->total;
                         }};
    for (const Moment moment : moments) {
        SCOPED_TRACE(nameOf(moment));
        EXPECT_EXIT(closeWindowDuring(
                        [&](LibraryModel& library, VolumeMonitor& volumes) {
                            // Indexed with checksums first, so that the check has files to read back.
                            Indexer::index(drive.url(), Indexer::Options{true, false, false, std::nullopt},
                                           Catalog::shared());
                            for (const CatalogVolume& known : Catalog::shared().volumes())
                                if (known.name == QStringLiteral("Checked"))
                                    library.checkDrive(known, volumes);
                        },
                        job.at(moment)),
                    ::testing::ExitedWithCode(0), "the window program ended");
    }
}

TEST(QuittingDeathTest, ClosingTheWindowDuringASecondCopyTransferEndsTheProgram) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Archive A"), 80);
    TestDrive b = TestDrives::tmpfs(QStringLiteral("Archive B"), 80);
    const TempFolder source;
    writePictures(source.path(), 24);
    const JobMoments job{
        [](const LibraryModel& library) { return library.job().has_value(); },
        [](const LibraryModel& library) { return transferred(library) >= 2 && transferred(library) <= 20; }};
    for (const Moment moment : moments) {
        SCOPED_TRACE(nameOf(moment));
        EXPECT_EXIT(closeWindowDuring(
                        [&](LibraryModel& library, VolumeMonitor& volumes) {
                            copyOnToSecondDrive(library, volumes, source.path(), 24, a, b);
                        },
                        job.at(moment)),
                    ::testing::ExitedWithCode(0), "the window program ended");
    }
}
