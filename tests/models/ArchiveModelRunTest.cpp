// The archive model's run driver: real runs into temp folders and onto real drives, the next-drive
// hand-over, stopping, quitting, refusals, clearing and ejecting.
#include "ArchiveModelFixture.h"

#include "archive/Archiver.h"
#include "platform/volumes/DriveEject.h"
#include "support/GeneratedMedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace {

// What a run's observers saw, in order: "refresh" for each volume refresh, "finish" for the
// finish action (with the model's state at that moment).
struct RunLog {
    std::vector<QString> events;
    std::vector<ArchiveProgress> finals;
    bool runningAtFinish = true;
};

class ArchiveRun : public ArchiveModelTest {
protected:
    void SetUp() override {
        QObject::connect(&monitor_, &VolumeMonitor::volumesChanged,
                         [this] { log.events.push_back("refresh"); });
    }

    // Quick runs: no catalog extras, no index page, files flat in the archive root.
    static void quick(ArchiveModel& model) {
        model.setMakePreviews(false);
        model.setReadText(false);
        model.setFindFaces(false);
        model.setWriteDriveIndex(false);
        model.setLayout(ArchiveLayout::flat);
    }

    ArchiveModel::OnFinish logFinish(ArchiveModel& model) {
        return [this, &model](const ArchiveProgress& result) {
            log.events.push_back("finish");
            log.finals.push_back(result);
            log.runningAtFinish = model.running();
        };
    }

    static QStringList manifestsIn(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("Brindlow Manifest *.csv")}, QDir::Files);
    }

    RunLog log;
};

TEST_F(ArchiveRun, ARunPublishesItsFinalRecordOnceAfterTheVolumesRefresh) {
    ArchiveModel model;
    quick(model);
    TempFolder destination;
    model.setCustomDestination(Url::fromPath(destination.path()));
    model.setRenameTemplate(QStringLiteral("X_{seq}")); // renaming stays off
    const std::vector<MediaItem> items = {photo("IMG_0001.JPG", 4000, 1), photo("IMG_0002.JPG", 4000, 2)};
    std::vector<ArchiveProgress> seen;
    QObject::connect(&model, &ArchiveModel::progressChanged, [&] {
        if (model.progress()) seen.push_back(*model.progress());
    });

    model.start(items, monitor_, CullSettings{}, logFinish(model));

    EXPECT_TRUE(model.running());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), ArchiveProgress{}) << "a fresh record first";
    ASSERT_TRUE(waitUntil([&] { return !model.running(); }));
    EventLoop::run(100); // room for a second finish, were there one

    ASSERT_EQ(log.finals.size(), 1u);
    const ArchiveProgress& result = log.finals[0];
    EXPECT_EQ(model.progress(), result);
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.copied, 2) << result.errors.join('\n').toStdString();
    EXPECT_FALSE(log.runningAtFinish);
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events.back(), "finish");
    EXPECT_EQ(log.events[log.events.size() - 2], "refresh");
    EXPECT_EQ(filesBelow(destination.path() + "/Brindlow Archive").filter(".JPG"),
              (QStringList{"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_EQ(model.nextDriveRequest(), std::nullopt);
    ASSERT_NE(model.archiver(), nullptr) << "the finished engine stays";

    // A report reaching the main thread after the final record is dropped.
    ArchiveProgress late = result;
    late.phase = QStringLiteral("Copying");
    late.finished = false;
    model.takeReport(late);
    EXPECT_EQ(model.progress(), result);

    // Refusals leave the result alone: no destination, an unplugged drive, no items.
    const auto refusedStart = [&](const char* what, const std::vector<MediaItem>& list) {
        SCOPED_TRACE(what);
        const std::shared_ptr<Archiver> engine = model.archiver();
        model.start(list, monitor_, CullSettings{}, logFinish(model));
        EXPECT_FALSE(model.running());
        EXPECT_EQ(model.progress(), result);
        EXPECT_EQ(model.archiver(), engine);
    };
    model.setCustomDestination(std::nullopt);
    refusedStart("no destination", items);
    model.setDestinationUUID(QStringLiteral("path:/nowhere/Unplugged"));
    refusedStart("unplugged drive", items);
    model.setCustomDestination(Url::fromPath(destination.path()));
    refusedStart("no items", {});

    model.reset();
    EXPECT_EQ(model.progress(), std::nullopt);
    EXPECT_EQ(model.ejectMessage(), std::nullopt);
}

// Runs the engine refuses before copying anything end as refused, never as complete: not stopped by
// the user, nothing counted as failed, the reason last among the errors, nothing on the drive.
TEST_F(ArchiveRun, ARunRefusedBeforeCopyingEndsRefusedWithItsReason) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Locked"), 8);
    const std::vector<MediaItem> items = {photo("IMG_0001.JPG", 4000, 1)};
    struct Case {
        const char* what;
        bool readOnly;
        bool archiveFolderThere; // from an earlier run, before the drive became read-only
        bool mirrorOnSameDrive;
        QString reason; // the start of the last error line
    };
    const Case cases[] = {
        {"a drive the user can't write", true, false, false,
         QStringLiteral("Can't create ") + drive.path("Brindlow Archive") + QStringLiteral(": ")},
        {"an archive folder on a drive remounted read-only", true, true, false,
         QStringLiteral("Can't write to ") + drive.path("Brindlow Archive") +
             QStringLiteral(": Read-only file system")},
        {"the second copy on the destination's drive", false, false, true,
         QStringLiteral("The second copy has to go on a different drive.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive.setReadOnly(false);
        if (c.archiveFolderThere) {
            ASSERT_TRUE(QDir().mkpath(drive.path("Brindlow Archive")));
        }
        drive.setReadOnly(c.readOnly);
        ArchiveModel model;
        quick(model);
        model.setDestinationUUID(uuidOf(drive));
        if (c.mirrorOnSameDrive) {
            model.setMirrorEnabled(true);
            model.setMirrorUUID(uuidOf(drive));
        }
        log = {};
        model.start(items, monitor_, CullSettings{}, logFinish(model));
        ASSERT_TRUE(waitUntil([&] { return !log.finals.empty(); }));
        const ArchiveProgress& result = log.finals.front();
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.refused);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.copied, 0);
        EXPECT_EQ(result.failed, 0);
        ASSERT_FALSE(result.errors.isEmpty());
        EXPECT_TRUE(result.errors.last().startsWith(c.reason)) << result.errors.last().toStdString();
        EXPECT_TRUE(filesBelow(drive.mountPoint()).filter(".JPG").isEmpty());
    }
    drive.setReadOnly(false);
}

// What start() hands the engine: the choices as they stand, renaming only while it is on, the
// cleaned keywords and the cull's two-copies rule.
TEST_F(ArchiveRun, StartBuildsTheRunsOptionsFromTheChoices) {
    ArchiveModel model;
    TempFolder destination;
    EXPECT_EQ(model.runOptions(monitor_, CullSettings{}), std::nullopt);
    model.setCustomDestination(Url::fromPath(destination.path()));
    model.setRenameTemplate(QStringLiteral("{seq}_{project}"));
    model.setProjectName(QStringLiteral("Coast"));
    model.setCopyright(QStringLiteral("© Ana"));
    model.setKeywords(QStringLiteral("sea, ,sky,,"));
    model.setSkipExisting(false);
    model.setDeleteAfterVerify(true);
    model.setWriteMHL(true);
    model.setAllowSpanning(true);
    model.setLayout(ArchiveLayout::yearMonth);
    model.setMirrorEnabled(true); // no second drive chosen
    CullSettings twoCopies;
    twoCopies.requireTwoCopies = true;

    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "renaming on" : "renaming off");
        model.setRenameEnabled(rename);
        const std::optional<ArchiveOptions> options = model.runOptions(monitor_, twoCopies);
        ASSERT_TRUE(options);
        ArchiveOptions expected(Url::fromPath(destination.path() + "/Brindlow Archive"));
        expected.layout = ArchiveLayout::yearMonth;
        expected.skipAlreadyArchived = false;
        expected.deleteOriginalsAfterVerify = true;
        expected.requireTwoCopies = true;
        expected.renameTemplate = rename ? QStringLiteral("{seq}_{project}") : QString();
        expected.projectName = QStringLiteral("Coast");
        expected.copyright = QStringLiteral("© Ana");
        expected.keywords = QStringList{"sea", "sky"};
        expected.allowSpanning = true;
        expected.writeMHL = true;
        EXPECT_EQ(*options, expected);
    }
}

// Spanning over two real drives that fill up: three items of 3 MiB, of which a 72 MiB drive keeping
// 64 MiB spare takes two. The request reaches the screen, and the answer carries the run on in the
// subfolder on the chosen drive, or at its root when the subfolder is blank.
class Spanning : public ArchiveRun {
protected:
    void SetUp() override {
        ArchiveRun::SetUp();
        if (const QString why = TestDrives::whyUnavailable({Kind::Tmpfs}); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (int i = 1; i <= 3; ++i)
            items.push_back(photo(QStringLiteral("IMG_%1.JPG").arg(i), 3 << 20, i));
    }

    // A model set to archive onto `first` with spanning on, started, and waiting for a drive.
    void startUntilRequest(ArchiveModel& model, const TestDrive& first) {
        quick(model);
        model.setAllowSpanning(true);
        model.setDestinationUUID(uuidOf(first));
        model.start(items, monitor_, CullSettings{}, logFinish(model));
        ASSERT_TRUE(model.running());
        ASSERT_TRUE(waitUntil([&] { return model.nextDriveRequest().has_value(); }));
    }

    std::vector<MediaItem> items;
};

TEST_F(Spanning, TheAnswerCarriesTheRunOnToTheChosenDrive) {
    for (const char* subfolder : {"Brindlow Archive", "   "}) {
        SCOPED_TRACE(subfolder);
        log = {};
        const TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 72);
        const TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 72);
        const QString secondID = uuidOf(second);
        ArchiveModel model;
        model.setSubfolder(QString::fromUtf8(subfolder));
        startUntilRequest(model, first);

        const ArchiveModel::NextDriveRequest request = *model.nextDriveRequest();
        EXPECT_FALSE(request.id.isNull());
        EXPECT_EQ(request.fullDrive, "First");
        EXPECT_EQ(request.remainingBytes, 3 << 20);
        EXPECT_EQ(model.progress()->phase, "Waiting for the next drive");
        // A second start or run while one is under way is ignored, and so is reset().
        const std::shared_ptr<Archiver> engine = model.archiver();
        model.start(items, monitor_, CullSettings{}, logFinish(model));
        model.run(items, *model.runOptions(monitor_, CullSettings{}), monitor_, logFinish(model));
        model.reset();
        EXPECT_EQ(model.archiver(), engine);
        EXPECT_EQ(model.progress()->phase, "Waiting for the next drive");

        model.continueOn(monitor_.mounted(secondID));
        EXPECT_EQ(model.nextDriveRequest(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return !model.running(); }));

        ASSERT_EQ(log.finals.size(), 1u);
        const ArchiveProgress& result = log.finals[0];
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.copied, 3) << result.errors.join('\n').toStdString();
        ASSERT_EQ(result.drivesUsed.size(), 2u);
        EXPECT_EQ(result.drivesUsed[1].name, "Second");
        const QString trimmed = QString::fromUtf8(subfolder).trimmed();
        const QString firstRoot = trimmed.isEmpty() ? first.mountPoint() : first.path(trimmed);
        const QString secondRoot = trimmed.isEmpty() ? second.mountPoint() : second.path(trimmed);
        EXPECT_EQ(QDir(firstRoot).entryList({"*.JPG"}), (QStringList{"IMG_1.JPG", "IMG_2.JPG"}));
        EXPECT_EQ(QDir(secondRoot).entryList({"*.JPG"}), QStringList{"IMG_3.JPG"});
        EXPECT_EQ(log.events.back(), "finish");
    }
}

// Stop while the sheet asks for a drive: the engine gets none, the run ends as stopped and the
// request is gone. A late answer then changes nothing.
TEST_F(Spanning, StopWhileADriveIsAskedFor) {
    const TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 72);
    const TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 72);
    ArchiveModel model;
    model.setSubfolder(QString());
    startUntilRequest(model, first);

    model.cancel();
    EXPECT_EQ(model.nextDriveRequest(), std::nullopt);
    EXPECT_TRUE(model.archiver()->isCancelled());
    ASSERT_TRUE(waitUntil([&] { return !model.running(); }));
    model.continueOn(monitor_.mounted(uuidOf(second)));

    ASSERT_EQ(log.finals.size(), 1u);
    EXPECT_TRUE(model.progress()->cancelled);
    EXPECT_EQ(model.progress()->phase, "Stopped");
    EXPECT_EQ(model.progress()->copied, 2);
    EXPECT_EQ(model.nextDriveRequest(), std::nullopt);
    EXPECT_TRUE(QDir(second.mountPoint()).entryList({"*.JPG"}).isEmpty());
}

// Quitting, or dropping the model, while the engine waits for a drive: the run is stopped and its
// thread joined before either returns, so nothing is left using the model or the catalog.
TEST_F(Spanning, QuittingDuringARequestEndsTheRunAndJoinsItsThread) {
    for (const char* how : {"application quits", "model destroyed"}) {
        SCOPED_TRACE(how);
        log = {};
        const TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 72);
        auto model = std::make_unique<ArchiveModel>();
        model->setSubfolder(QString());
        startUntilRequest(*model, first);
        const std::shared_ptr<Archiver> engine = model->archiver();

        // The run got to its end once the full drive was finished a second time.
        const auto runEnded = [&] { return manifestsIn(first.mountPoint()).size() == 2; };
        if (QString::fromUtf8(how) == "application quits") {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec(); // emits aboutToQuit before it returns
            EXPECT_TRUE(engine->isCancelled());
            EXPECT_TRUE(runEnded()) << "the quit hook joined the run";
            EXPECT_TRUE(model->nextDriveRequest().has_value()) << "answered by the shutdown, not the sheet";
        }
        model = nullptr;

        EXPECT_TRUE(engine->isCancelled());
        EXPECT_TRUE(runEnded());
        EventLoop::run(50);
        EXPECT_TRUE(log.finals.empty()) << "no finish action runs for a model that is gone";
    }
}

// Ejecting a drive the system will not eject: the message says why in udisks' own words, and the
// volumes are refreshed once it is set (the mount watcher may refresh them before, for the drives
// the test mounted).
TEST_F(ArchiveRun, ARefusedEjectSaysWhyAndRefreshesTheVolumes) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    const TestDrive memory = TestDrives::tmpfs(QStringLiteral("Memory"), 4);
    const TestDrive image = TestDrives::ext4(QStringLiteral("EJECTME"), 16);
    ArchiveModel model;
    std::vector<std::optional<QString>> atRefresh;
    QObject::connect(&monitor_, &VolumeMonitor::volumesChanged,
                     [&] { atRefresh.push_back(model.ejectMessage()); });

    for (const TestDrive* drive : {&memory, &image}) {
        SCOPED_TRACE(drive->mountPoint().toStdString());
        const QString name = QFileInfo(drive->mountPoint()).fileName();
        atRefresh.clear();
        model.eject(DriveRef{QStringLiteral("path:") + drive->mountPoint(), name, drive->url(), true},
                    monitor_);
        EXPECT_EQ(model.ejectMessage(), QStringLiteral("Ejecting %1…").arg(name));
        const auto ended = [&] { return model.ejectMessage()->startsWith("Couldn't"); };
        ASSERT_TRUE(waitUntil(
            [&] { return ended() && !atRefresh.empty() && atRefresh.back() == model.ejectMessage(); }));

        const QString message = model.ejectMessage().value_or(QString());
        const QString prefix = QStringLiteral("Couldn't eject %1: ").arg(name);
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        EXPECT_GT(message.size(), prefix.size() + 1) << "the reason is given";
        EXPECT_FALSE(message.contains("..")) << message.toStdString();
        // The same sentence as the eject layer's own failure gives, advice and all.
        std::exception_ptr failure;
        try {
            DriveEject::eject(drive->mountPoint());
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_EQ(message, VolumeMonitor::ejectFailure(name, failure));
        if (drive == &memory) {
            EXPECT_TRUE(message.endsWith("not on a drive that can be ejected.")) << message.toStdString();
        }
    }
    model.reset();
    EXPECT_EQ(model.ejectMessage(), std::nullopt);
}

TEST_F(ArchiveRun, AnAcceptedEjectSaysTheDriveIsSafeToUnplug) {
    GTEST_SKIP() << "needs a running udisksd and a removable USB drive, which a test machine does not have";
}

// A card holding a picture whose name is not UTF-8: the scan leaves it out, and the run of that
// source names it, with the bad byte shown, among its errors, while the rest archives and nothing
// counts as failed.
TEST_F(ArchiveRun, FilesTheScanLeftOutAreNamedInTheRunsErrors) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    const TestDrive card = TestDrives::tmpfs(QStringLiteral("Card"), 8);
    ASSERT_TRUE(QDir().mkpath(card.path("DCIM")));
    ASSERT_FALSE(GeneratedMedia::writeJpeg(card.path("DCIM/IMG_0001.JPG"), QSize(64, 48), 1).isEmpty());
    const QByteArray bad = QFile::encodeName(card.path("DCIM/caf")) + "\xe9.JPG";
    ASSERT_EQ(::link(QFile::encodeName(card.path("DCIM/IMG_0001.JPG")).constData(), bad.constData()), 0);
    ArchiveModel model;
    quick(model);
    TempFolder destination;
    model.setCustomDestination(Url::fromPath(destination.path()));
    model.chooseFolder(card.url(), true);
    ASSERT_TRUE(waitUntil([&] { return !model.preparingFolder(); }));
    ASSERT_EQ(model.folderItems().size(), 1u);
    const QString line =
        card.path("DCIM/caf") + QStringLiteral("\\xE9.JPG: left out, as its name isn't valid UTF-8.");
    EXPECT_EQ(model.folderLeftOut(), QStringList{line});

    model.start(model.folderItems(), monitor_, CullSettings{}, logFinish(model));
    ASSERT_TRUE(waitUntil([&] { return !log.finals.empty(); }));
    const ArchiveProgress& done = log.finals.front();
    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.failed, 0);
    EXPECT_EQ(done.errors, QStringList{line});
}

} // namespace
