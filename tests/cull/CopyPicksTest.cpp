// Copying a cull's picks into a folder and writing its decisions into sidecars, on a real folder:
// the one-line reports, and the cull left as it was.
#include "cull/SessionRun.h"

#include "media/ByteFormat.h"
#include "support/GeneratedMedia.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace SessionRun;

namespace {

class CopyPicksTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 3; ++i)
            GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("IMG_%1.JPG").arg(i)), QSize(160, 120), i);
        ASSERT_TRUE(openToReady(session, shoot.path()));
        ASSERT_EQ(session.items().size(), 3u);
    }
    void TearDown() override { drain(); }

    TempFolder shoot, destination;
    CullSession session;
};

} // namespace

TEST_F(CopyPicksTest, PicksThatAreFilesAreCopiedAndReported) {
    // Without a pick the copy still runs and says so.
    const QString folder = destination.path() + QStringLiteral("/Selects");
    QDir().mkpath(folder);
    ASSERT_TRUE(finish(session.copyPicks(Url::fromPath(folder))));
    EXPECT_EQ(session.lastMessage(), "Copied 0 keepers (" + ByteFormat::string(0) + ") to Selects.");

    setFlag(session, "IMG_1.JPG", CullFlag::pick);
    setFlag(session, "IMG_3.JPG", CullFlag::pick);
    // A library pick has no file here: it is neither copied nor counted.
    MediaItem fromLibrary = named(session, "IMG_2.JPG");
    fromLibrary.id = QUuid::createUuid();
    fromLibrary.photosID = QStringLiteral("LIBRARY/L0/001");
    fromLibrary.flag = CullFlag::pick;
    edit(session, [](MediaItem&) {}, {fromLibrary});
    const std::vector<MediaItem> before = session.items();

    ASSERT_TRUE(finish(session.copyPicks(Url::fromPath(folder + QStringLiteral("/")))));
    const qint64 bytes = named(session, "IMG_1.JPG").totalBytes() + named(session, "IMG_3.JPG").totalBytes();
    EXPECT_EQ(session.lastMessage(), "Copied 2 keepers (" + ByteFormat::string(bytes) + ") to Selects.");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"IMG_1.JPG", "IMG_3.JPG"}));
    EXPECT_EQ(readFile(folder + "/IMG_1.JPG"), readFile(shoot.file("IMG_1.JPG")));
    EXPECT_EQ(session.items().size(), before.size());
    EXPECT_EQ(session.phase(), CullSession::Phase::ready);
}

// A folder that cannot take the copies: nothing counts as copied, and the failures are counted.
TEST_F(CopyPicksTest, CopiesThatFailAreNotCountedAsKeepers) {
    setFlag(session, "IMG_1.JPG", CullFlag::pick);
    setFlag(session, "IMG_2.JPG", CullFlag::pick);
    ASSERT_TRUE(finish(session.copyPicks(Url::fromPath(destination.path() + QStringLiteral("/missing")))));
    EXPECT_EQ(session.lastMessage(),
              "Copied 0 keepers (" + ByteFormat::string(0) + ") to missing. 2 couldn't be copied.");
}

TEST_F(CopyPicksTest, SidecarsAreWrittenForEveryDecision) {
    setFlag(session, "IMG_1.JPG", CullFlag::pick, 5);
    setFlag(session, "IMG_2.JPG", CullFlag::reject);
    // IMG_3 stays unflagged without stars: no sidecar, not counted.
    ASSERT_TRUE(finish(session.writeXMPNow()));
    EXPECT_EQ(session.lastMessage(),
              "Wrote ratings to 2 XMP sidecars (Lightroom, Bridge and Capture One read these).");
    EXPECT_TRUE(readFile(shoot.file("IMG_1.xmp")).contains("xmp:Label=\"Green\""));
    EXPECT_TRUE(readFile(shoot.file("IMG_2.xmp")).contains("xmp:Label=\"Red\""));
    EXPECT_FALSE(QFile::exists(shoot.file("IMG_3.xmp")));
    EXPECT_EQ(session.items().size(), 3u);
}
