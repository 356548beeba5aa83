// Photo-library items onto drives: every resource streamed into every folder at once, read back
// past the cache, and placed under a name that never replaces another file.
#include "CopyFixture.h"

#include "core/Errors.h"
#include "media/PhotosSource.h"
#include "support/GeneratedMedia.h"
#include "support/Interfering.h"
#include "support/PhotoLibraryFixture.h"
#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <numeric>

namespace {

using Kind = TestDrives::Kind;
namespace RT = PhotoResourceType;

class PhotoStreaming : public CopyTest {
protected:
    void SetUp() override {
        jpeg = GeneratedMedia::writeJpeg(test.scratch("in") + "/IMG_0042.JPG", {640, 480});
        mov = GeneratedMedia::writeMov(test.scratch("in") + "/IMG_0042.MOV", {160, 120}, 0.5);
        ASSERT_FALSE(mov.isEmpty()) << "ffmpeg could not make a movie";
        liveID = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}, {RT::pairedVideo, mov, {}}}));
    }

    std::vector<std::vector<Archiver::CopyResult>> stream(const QString& id,
                                                          const std::vector<QString>& folders,
                                                          const std::optional<QString>& base = std::nullopt,
                                                          const Archiver::Progress& progress = {}) {
        std::vector<QUrl> dirs;
        for (const QString& folder : folders)
            dirs.push_back(url(folder));
        return archiver().streamPhotos(id, base, dirs, progress);
    }

    TestPhotoLibrary test;
    QString jpeg, mov, liveID;
};

// A picture with its paired video onto two real drives: two lists of two verified results, all
// four copies streamed before any is read back, each under its own name.
TEST_F(PhotoStreaming, EveryResourceReachesEveryDriveVerified) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    TestDrive first = TestDrives::ext4(QStringLiteral("FIRST"), 32);
    TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 16);
    const QStringList folders{first.mountPoint(), second.mountPoint()};
    const QStringList finalNames{"IMG_0042.JPG", "IMG_0042.MOV"};

    QStringList lastSeen; // what the drives held at the last progress call
    qint64 reported = 0;
    const auto results =
        stream(liveID, {first.mountPoint(), second.mountPoint()}, std::nullopt, [&](qint64 n) {
            reported += n;
            lastSeen = names(first.mountPoint()) + names(second.mountPoint());
        });

    const QStringList partials{"IMG_0042.JPG.brindlow-partial", "IMG_0042.MOV.brindlow-partial"};
    EXPECT_EQ(lastSeen, partials + partials);
    const QString sources[] = {jpeg, mov};
    ASSERT_EQ(results.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        ASSERT_EQ(results[r].size(), 2u);
        for (size_t d = 0; d < 2; ++d) {
            const Archiver::CopyResult& result = results[r][d];
            const QString placed = folders[d] + "/" + finalNames[r];
            EXPECT_EQ(result, (Archiver::CopyResult{url(placed), sha(readFile(sources[r])),
                                                    QFileInfo(sources[r]).size(), true, false}));
            EXPECT_EQ(readFile(placed), readFile(sources[r]));
        }
    }
    EXPECT_EQ(reported, QFileInfo(jpeg).size() + QFileInfo(mov).size());
    for (const QString& folder : folders)
        EXPECT_TRUE(partialsIn(folder).isEmpty());
}

// With a base name every resource takes it with its own extension; no extension leaves "base.".
TEST_F(PhotoStreaming, ABaseNameKeepsEachResourcesExtension) {
    const QString bare = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, "SCAN"}}));
    const QString folder = test.scratch("drive");
    const auto live = stream(liveID, {folder}, QStringLiteral("2024-05-01 Trip 001"));
    const auto scan = stream(bare, {folder}, QStringLiteral("2024-05-01 Trip 002"));
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0][0].url, url(folder + "/2024-05-01 Trip 001.JPG"));
    EXPECT_EQ(live[1][0].url, url(folder + "/2024-05-01 Trip 001.MOV"));
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0][0].url, url(folder + "/2024-05-01 Trip 002."));
    EXPECT_EQ(names(folder),
              (QStringList{"2024-05-01 Trip 001.JPG", "2024-05-01 Trip 001.MOV", "2024-05-01 Trip 002."}));
}

// Again onto the same drive finds identical files and keeps them; a different file at the name is
// kept too, and the copy goes beside it.
TEST_F(PhotoStreaming, ExistingFilesAreReusedOrKept) {
    const QString folder = test.scratch("drive");
    stream(liveID, {folder});
    const auto again = stream(liveID, {folder});
    ASSERT_EQ(again.size(), 2u);
    for (const auto& resource : again) {
        EXPECT_TRUE(resource[0].verified);
        EXPECT_TRUE(resource[0].reusedExisting);
    }
    EXPECT_EQ(names(folder), (QStringList{"IMG_0042.JPG", "IMG_0042.MOV"}));

    const QString other = test.scratch("other");
    QFile::copy(mov, other + "/IMG_0042.JPG"); // same name, other bytes
    const auto beside = stream(liveID, {other});
    EXPECT_EQ(beside[0][0].url, url(other + "/IMG_0042 (2).JPG"));
    EXPECT_TRUE(beside[0][0].verified);
    EXPECT_FALSE(beside[0][0].reusedExisting);
    EXPECT_EQ(readFile(other + "/IMG_0042.JPG"), readFile(mov));
    EXPECT_EQ(readFile(other + "/IMG_0042 (2).JPG"), readFile(jpeg));
}

// A file that appears at the final name after it was found free, or at the free name chosen beside
// a taken one, is never replaced: the verified copy takes the next free name.
TEST_F(PhotoStreaming, AFileThatAppearsBeforeTheMoveIsNeverReplaced) {
    struct Case {
        const char* name;
        QStringList takenBefore;
        QStringList appearing;
        const char* landsAt;
    };
    const Case cases[] = {
        {"the free name taken", {}, {"IMG_0042.JPG"}, "IMG_0042 (2).JPG"},
        {"the next free name taken", {"IMG_0042.JPG"}, {"IMG_0042 (2).JPG"}, "IMG_0042 (3).JPG"},
    };
    const QString picture = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        for (const QString& name : c.takenBefore)
            folder.write(name, "before");
        bool appeared = false; // another program writes its file once
        const Interfering intruder({.beforeRename = [&](const QString&) {
            for (const QString& name : c.appearing)
                if (!std::exchange(appeared, true)) folder.write(name, "intruder");
        }});
        const auto results = stream(picture, {folder.path()});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0][0].url, url(folder.file(c.landsAt)));
        EXPECT_TRUE(results[0][0].verified);
        EXPECT_EQ(readFile(folder.file(c.landsAt)), readFile(jpeg));
        for (const QString& name : c.appearing)
            EXPECT_EQ(readFile(folder.file(name)), "intruder");
        for (const QString& name : c.takenBefore)
            EXPECT_EQ(readFile(folder.file(name)), "before");
        EXPECT_TRUE(partialsIn(folder.path()).isEmpty());
    }
}

// A copy changed on the drive after it was written and before its read-back (the last progress
// call comes after the stream and before any read-back): not verified, not placed, no partial.
TEST_F(PhotoStreaming, ACopyChangedBeforeItsReadBackIsNotPlaced) {
    const QString one = test.scratch("one"), two = test.scratch("two");
    const QString victim = one + "/IMG_0042.JPG.brindlow-partial";
    const auto results = stream(liveID, {one, two}, std::nullopt, [&](qint64) {
        QFile file(victim);
        if (file.size() == QFileInfo(jpeg).size() && file.open(QIODevice::ReadWrite)) file.write("X");
    });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0][0].verified);
    EXPECT_EQ(results[0][0].url, url(one + "/IMG_0042.JPG"));
    EXPECT_TRUE(results[0][1].verified);
    EXPECT_TRUE(results[1][0].verified && results[1][1].verified);
    EXPECT_EQ(names(one), QStringList{"IMG_0042.MOV"});
    EXPECT_EQ(names(two), (QStringList{"IMG_0042.JPG", "IMG_0042.MOV"}));
}

// A small item streams within the first 0.2 s: one progress call carries all its bytes. (Under a
// very slow machine there may be more calls, each at the 0.2 s rhythm; the bytes still add up.)
TEST_F(PhotoStreaming, AQuickStreamReportsItsBytesInOneCall) {
    std::vector<qint64> calls;
    QElapsedTimer timer;
    timer.start();
    stream(liveID, {test.scratch("drive")}, std::nullopt, [&](qint64 n) { calls.push_back(n); });
    const qint64 elapsed = timer.elapsed();
    const qint64 total = QFileInfo(jpeg).size() + QFileInfo(mov).size();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::accumulate(calls.begin(), calls.end(), qint64{0}), total);
    if (elapsed < 200) {
        EXPECT_EQ(calls, std::vector<qint64>{total});
    }
}

// Cancelling while a large video streams ends the call with the cancellation error and places
// nothing; the stream's failures pass through as the library reports them.
TEST_F(PhotoStreaming, CancellationAndStreamFailuresEndTheCall) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard);
    TestDrive slow = TestDrives::exfatCard(QStringLiteral("SLOW"), 256);
    const QString big = test.scratch("in") + "/BIG.MOV";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(patternBytes(96 << 20, 3)), 96 << 20);
    file.close();
    const QString video = test.import(TestPhotoLibrary::asset({{RT::video, big, {}}}));

    int calls = 0;
    EXPECT_THROW(stream(video, {slow.mountPoint()}, std::nullopt,
                        [&](qint64) {
                            ++calls;
                            archiver().cancel();
                        }),
                 CancellationError);
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(QFile::exists(slow.path("BIG.MOV")));

    // Stopped before the library sends a byte: the library calls that a failed download; to the
    // run it is the user's stop, and nothing is left on the drive.
    const QString folder = test.scratch("stopped");
    EXPECT_THROW(stream(liveID, {folder}), CancellationError);
    EXPECT_TRUE(names(folder).isEmpty());
    renewArchiver();

    try {
        stream(QStringLiteral("no such asset"), {test.scratch("drive")});
        ADD_FAILURE() << "no error";
    } catch (const BrindlowError& error) {
        EXPECT_EQ(error.code(), 20);
    }
}

} // namespace
