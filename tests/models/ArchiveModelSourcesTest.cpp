// The archive model's choices and sources: defaults, folder preparation, the cull as source,
// destination and mirror roots, and the keyword list.
#include "ArchiveModelFixture.h"

#include "cull/CullSession.h"
#include "media/CullSettings.h"
#include "support/GeneratedMedia.h"

namespace {

// Exercises the choices an ArchiveModel holds and what it works out from them, without starting a
// run. gtest builds the fixture anew for each test, so each one begins with an untouched model, an
// own source folder and an own monitor. Folder preparation outlasts chooseFolder(), so tests wait
// on preparingFolder() through the event loop before they read the final folderItems().
// Destination and mirror roots depend on the stored choices and on the monitor's volume list
// together, so that list has to be refreshed after the drives are mounted.
class ArchiveSources : public ArchiveModelTest {
protected:
    // Members of the derived class are destroyed before those of the base, so the model goes while
    // source_ and monitor_ still exist.
    ArchiveModel model;
};

TEST_F(ArchiveSources, StartsFromTheDefaults) {
    EXPECT_EQ(model.sourceMode(), ArchiveModel::SourceMode::session);
    EXPECT_TRUE(model.includeUnflagged());
    EXPECT_EQ(model.folderSource(), std::nullopt);
    EXPECT_FALSE(model.folderIsCard());
    EXPECT_TRUE(model.folderItems().empty());
    EXPECT_FALSE(model.preparingFolder());
    EXPECT_EQ(model.destinationUUID(), std::nullopt);
    EXPECT_EQ(model.customDestination(), std::nullopt);
    EXPECT_FALSE(model.mirrorEnabled());
    EXPECT_EQ(model.mirrorUUID(), std::nullopt);
    EXPECT_EQ(model.subfolder(), "Brindlow Archive");
    EXPECT_EQ(model.layout(), ArchiveLayout::yearMonthDay);
    // Paired by position with expected below: entry 1, deleteAfterVerify, is off, and so are the
    // last four, writeMHL to running. The loop is bounded by this array alone, so both must grow
    // together and keep the same order.
    const std::pair<const char*, bool> flags[] = {
        {"skipExisting", model.skipExisting()},   {"deleteAfterVerify", model.deleteAfterVerify()},
        {"makePreviews", model.makePreviews()},   {"readText", model.readText()},
        {"findFaces", model.findFaces()},         {"writeDriveIndex", model.writeDriveIndex()},
        {"writeMHL", model.writeMHL()},           {"allowSpanning", model.allowSpanning()},
        {"renameEnabled", model.renameEnabled()}, {"running", model.running()},
    };
    const bool expected[] = {true, false, true, true, true, true, false, false, false, false};
    for (size_t i = 0; i < std::size(flags); ++i)
        EXPECT_EQ(flags[i].second, expected[i]) << flags[i].first;
    EXPECT_EQ(model.renameTemplate(), "{date}_{project}_{seq}");
    EXPECT_EQ(model.projectName(), "");
    EXPECT_EQ(model.copyright(), "");
    EXPECT_EQ(model.keywords(), "");
    EXPECT_EQ(model.progress(), std::nullopt);
    EXPECT_EQ(model.nextDriveRequest(), std::nullopt);
    EXPECT_EQ(model.ejectMessage(), std::nullopt);
    EXPECT_EQ(model.archiver(), nullptr);
    EXPECT_FALSE(model.prepToken().isCancelled());

    EXPECT_EQ(ArchiveModel::rawValue(ArchiveModel::SourceMode::session), "session");
    EXPECT_EQ(ArchiveModel::rawValue(ArchiveModel::SourceMode::folder), "folder");
    // Each listed mode has to survive the trip to its raw string and back, which catches a mode
    // that can be written but not read.
    for (const ArchiveModel::SourceMode mode : ArchiveModel::sourceModes)
        EXPECT_EQ(ArchiveModel::sourceModeFromRawValue(ArchiveModel::rawValue(mode)), mode);
    // Matching is exact and case-sensitive: an unknown string gives nullopt instead of falling
    // back to a default mode.
    for (const char* other : {"", "Folder", "card"})
        EXPECT_EQ(ArchiveModel::sourceModeFromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
}

// A second choice made before the first preparation ends: the first never publishes, and the
// source stays "preparing" without a break until the second one has published its items.
TEST_F(ArchiveSources, OnlyTheLatestFolderIsPublished) {
    // Three pictures here against one in the second folder, so the size of a published list tells
    // which folder it came from.
    for (int i = 1; i <= 3; ++i)
        GeneratedMedia::writeJpeg(source_.file(QStringLiteral("first/IMG_%1.JPG").arg(i)), {64, 48}, i);
    GeneratedMedia::writeJpeg(source_.file(QStringLiteral("second/DSC_1.JPG")), {64, 48}, 9);
    const QUrl first = Url::fromPath(source_.file("first"));
    const QUrl second = Url::fromPath(source_.file("second"));
    std::vector<bool> preparing;
    std::vector<size_t> published;
    QObject::connect(&model, &ArchiveModel::preparingFolderChanged,
                     [&] { preparing.push_back(model.preparingFolder()); });
    QObject::connect(&model, &ArchiveModel::folderItemsChanged,
                     [&] { published.push_back(model.folderItems().size()); });

    model.chooseFolder(first, false);
    // Taken between the two choices, because prepToken() afterwards returns the second
    // preparation's token. The copy must still see the cancellation that the second chooseFolder()
    // makes.
    const CancelToken firstToken = model.prepToken();
    model.chooseFolder(second, true);

    EXPECT_TRUE(firstToken.isCancelled());
    EXPECT_FALSE(model.prepToken().isCancelled());
    EXPECT_EQ(model.sourceMode(), ArchiveModel::SourceMode::folder);
    EXPECT_EQ(model.folderSource(), second);
    EXPECT_TRUE(model.folderIsCard());
    EXPECT_TRUE(model.preparingFolder());
    ASSERT_TRUE(waitUntil([&] { return !model.preparingFolder(); }));
    EventLoop::run(100); // room for a stale publication to show itself

    ASSERT_EQ(model.folderItems().size(), 1u);
    EXPECT_EQ(model.folderItems()[0].fileName(), "DSC_1.JPG");
    EXPECT_EQ(model.folderItems()[0].pixelWidth, 64) << "metadata read";
    // Had the state dropped between the two choices, this would read true, false, true, false. The
    // second choice finds the model already preparing and signals nothing new.
    EXPECT_EQ(preparing, (std::vector<bool>{true, false}));
    // A stale publication of the first folder would add a 3 to this list.
    EXPECT_EQ(published, std::vector<size_t>{1});
}

// The cull as source, with a folder preparing behind it: the cull's items are offered, and the
// folder's items are there when the user switches back.
TEST_F(ArchiveSources, TheCullIsTheSourceWhileAFolderPreparesBehindIt) {
    CullSession session;
    std::vector<MediaItem> items = {photo("cull/a.jpg", 10), photo("cull/b.jpg", 10),
                                    photo("cull/c.jpg", 10)};
    // One pick, one left unflagged and one reject, set before install() hands the items to the
    // session.
    items[0].flag = CullFlag::pick;
    items[2].flag = CullFlag::reject;
    session.install(items, {}, false);
    const auto ids = [](const std::vector<MediaItem>& list) {
        std::vector<QUuid> out;
        for (const MediaItem& item : list)
            out.push_back(item.id);
        return out;
    };
    GeneratedMedia::writeJpeg(source_.file("card/DCIM/IMG_1.JPG"), {64, 48});
    GeneratedMedia::writeJpeg(source_.file("card/DCIM/IMG_2.JPG"), {64, 48}, 2);

    model.chooseFolder(Url::fromPath(source_.file("card")), false);
    // chooseFolder() has switched the mode to folder, so the cull's items are not offered in place
    // of the unfinished folder.
    EXPECT_TRUE(model.sourceItems(session).empty()) << "nothing while the folder prepares";
    model.setSourceMode(ArchiveModel::SourceMode::session);
    // The reject is left out even with unflagged items included; turning those off leaves the pick
    // alone.
    EXPECT_EQ(ids(model.sourceItems(session)), (std::vector<QUuid>{items[0].id, items[1].id}));
    model.setIncludeUnflagged(false);
    EXPECT_EQ(ids(model.sourceItems(session)), std::vector<QUuid>{items[0].id});

    ASSERT_TRUE(waitUntil([&] { return !model.preparingFolder(); }));
    // The end of a preparation fills folderItems() but must not pull the user back to the folder
    // mode.
    EXPECT_EQ(model.sourceMode(), ArchiveModel::SourceMode::session);
    EXPECT_EQ(model.folderItems().size(), 2u);
    EXPECT_EQ(ids(model.sourceItems(session)), std::vector<QUuid>{items[0].id});
    model.setSourceMode(ArchiveModel::SourceMode::folder);
    EXPECT_EQ(ids(model.sourceItems(session)), ids(model.folderItems()));
}

// Large videos in a folder source are judged at the default 500 MB, not at the user's own setting.
TEST_F(ArchiveSources, AFolderSourceJudgesVideosByTheDefaultSettings) {
    CullSettings strict;
    strict.largeVideoMB = 10;
    strict.save();
    // Saved settings outlive this test, so the defaults are written back by a destructor, which
    // also runs when a failed ASSERT or the skip below returns early.
    struct Restore {
        ~Restore() { CullSettings().save(); }
    } restore;
    // Without this, a save that never took effect would let the test pass without proving
    // anything.
    ASSERT_EQ(CullSettings::load().largeVideoMB, 10);

    // mid.mov is the telling one: 20 MB is over the user's 10 but under the default 500, so it is
    // flagged only if the user's setting leaks in. big.mov is over both limits.
    const std::pair<const char*, qint64> videos[] = {{"big.mov", 600'000'000}, {"mid.mov", 20'000'000}};
    for (const auto& [name, size] : videos) {
        const QString path =
            GeneratedMedia::writeMov(source_.file(QStringLiteral("clips/") + name), {64, 48}, 3);
        if (path.isEmpty()) GTEST_SKIP() << "ffmpeg could not make a clip";
        QFile file(path);
        ASSERT_TRUE(file.resize(size)) << "a real clip, padded without writing the padding";
    }

    model.chooseFolder(Url::fromPath(source_.file("clips")), false);
    ASSERT_TRUE(waitUntil([&] { return !model.preparingFolder(); }));

    ASSERT_EQ(model.folderItems().size(), 2u);
    for (const MediaItem& item : model.folderItems()) {
        SCOPED_TRACE(item.fileName().toStdString());
        // The padding can leave a file with far fewer allocated blocks than its length suggests;
        // it must still count as a local file.
        EXPECT_FALSE(item.isCloudOnly);
        EXPECT_EQ(item.issues.contains(MediaIssues::largeVideo), item.fileName() == "big.mov");
    }
}

// Where the archive goes: the custom folder wins, a chosen drive counts only while it is mounted,
// and the subfolder is trimmed and left out when blank.
TEST_F(ArchiveSources, DestinationAndMirrorRoots) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    const TestDrive dest = TestDrives::tmpfs(QStringLiteral("Dest"), 4);
    const TestDrive mirror = TestDrives::tmpfs(QStringLiteral("Mirror"), 4);
    // uuidOf() refreshes the monitor, and the cases below read the list without refreshing it
    // again, so both drives are mounted first.
    const QString destID = uuidOf(dest);
    const QString mirrorID = uuidOf(mirror);
    const QString unplugged = QStringLiteral("path:/nowhere/Unplugged");
    // Lies on the first drive, so destinationVolume() has to give that drive's identity even when
    // the chosen drive is the unplugged one.
    const QUrl custom = Url::fromPath(dest.path("Chosen"));
    const auto under = [](const TestDrive& drive, const char* relative) -> std::optional<QUrl> {
        return Url::fromPath(drive.path(QString::fromUtf8(relative)));
    };

    // The first case picks a mirror drive but leaves mirroring off, and so expects no mirror root.
    // The custom folder gets the subfolder appended just as a drive does.
    const struct {
        const char* what;
        std::optional<QString> destination;
        std::optional<QUrl> custom;
        bool mirrorOn;
        std::optional<QString> mirror;
        QString subfolder;
        std::optional<QUrl> destinationRoot;
        std::optional<QUrl> mirrorRoot;
        std::optional<QString> volume; // the destination volume's identity
    } cases[] = {
        {"drive",
         destID,
         {},
         false,
         mirrorID,
         "Brindlow Archive",
         under(dest, "Brindlow Archive"),
         {},
         destID},
        {"blank subfolder", destID, {}, true, mirrorID, " \t\n ", dest.url(), mirror.url(), destID},
        {"trimmed subfolder",
         destID,
         {},
         true,
         mirrorID,
         "\n Photos 2024 \t",
         under(dest, "Photos 2024"),
         under(mirror, "Photos 2024"),
         destID},
        {"custom folder over an unplugged drive",
         unplugged,
         custom,
         false,
         {},
         "Brindlow Archive",
         under(dest, "Chosen/Brindlow Archive"),
         {},
         destID},
        {"unplugged drive", unplugged, {}, true, unplugged, "Brindlow Archive", {}, {}, {}},
        {"nothing chosen", {}, {}, true, {}, "Brindlow Archive", {}, {}, {}},
    };
    // All cases share one model, so each round sets all five choices, empty ones included, and
    // nothing carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.setDestinationUUID(c.destination);
        model.setCustomDestination(c.custom);
        model.setMirrorEnabled(c.mirrorOn);
        model.setMirrorUUID(c.mirror);
        model.setSubfolder(c.subfolder);
        EXPECT_EQ(model.destinationRoot(monitor_), c.destinationRoot);
        EXPECT_EQ(model.mirrorRoot(monitor_), c.mirrorRoot);
        const std::optional<VolumeInfo> volume = model.destinationVolume(monitor_);
        EXPECT_EQ(volume ? std::optional<QString>(volume->uuid) : std::nullopt, c.volume);
    }
}

// Only spaces and tabs are trimmed, so "line\n" keeps its line break, unlike the subfolder, where
// line breaks go too. "a, ,b,,c" splits into five pieces, of which the blank and the empty one
// drop out. Order and duplicates stay: "sea" is listed twice.
TEST_F(ArchiveSources, KeywordsAreTrimmedOfBlanksAndEmptyPiecesDropped) {
    const std::pair<const char*, QStringList> cases[] = {
        {"a, ,b,,c", {"a", "b", "c"}},
        {"", {}},
        {" , ,\t,", {}},
        {"\tsea , sky\t,sea", {"sea", "sky", "sea"}},
        {"two words,  ", {"two words"}},
        {"line\n, z", {"line\n", "z"}},
    };
    for (const auto& [text, expected] : cases) {
        model.setKeywords(QString::fromUtf8(text));
        EXPECT_EQ(model.keywordList(), expected) << text;
    }
}

} // namespace
