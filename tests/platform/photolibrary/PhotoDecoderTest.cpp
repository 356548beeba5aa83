// The photo library's pictures come from the same decoders as analysis's: HEIF previews cut to the
// picture they declare, pictures beyond Qt's default allocation limit, RAW files developed, and
// clips shown with their sample aspect ratio.
#include "platform/photolibrary/PhotoDecoder.h"
#include "platform/codecs/VideoFile.h"

#include "support/GeneratedMedia.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <limits>

using PhotoDecoder::Kind;

// Canon codes the 320 × 214 preview of a .HIF in a 320 × 320 frame; the rows beyond it are padding.
TEST(PhotoDecoder, HeifPreviewsShowOnlyTheDeclaredPicture) {
    const QString canon = sharedPath(QStringLiteral("samples/heic/Canon.HIF"));
    if (!QFileInfo::exists(canon)) GTEST_SKIP() << "shared samples are missing";
    EXPECT_EQ(PhotoDecoder::quickImage(canon, Kind::still, QSize(400, 400)).size(), QSize(160, 107));
    EXPECT_EQ(PhotoDecoder::probe(canon, Kind::still).size, QSize(2400, 1600));
}

// Full-size requests of large pictures: 12,000 × 3,000 in RGB needs more than Qt's default 128 MiB.
TEST(PhotoDecoder, PicturesBeyondQtsDefaultAllocationLimitDecode) {
    TempFolder folder;
    QImage wide(12000, 3000, QImage::Format_RGB32);
    wide.fill(QColor(200, 120, 40));
    const QString path = folder.file("IMG_0001.JPG");
    ASSERT_TRUE(wide.save(path, "JPEG", 50));
    wide = QImage();
    EXPECT_EQ(PhotoDecoder::probe(path, Kind::still).size, QSize(12000, 3000));
    EXPECT_EQ(PhotoDecoder::image(path, Kind::still, {}).size(), QSize(12000, 3000));
    EXPECT_EQ(PhotoDecoder::image(path, Kind::still, QSize(600, 600)).size(), QSize(600, 150));
}

// A RAW resource is developed from its sensor data, and its quick picture is the camera's preview.
TEST(PhotoDecoder, RawFilesAreDevelopedAndPreviewed) {
    const QString dng = sharedPath(QStringLiteral("samples/raw/canon_eos_6d.dng"));
    if (!QFileInfo::exists(dng)) GTEST_SKIP() << "shared samples are missing";
    EXPECT_EQ(PhotoDecoder::probe(dng, Kind::still).size, QSize(1224, 816));
    EXPECT_EQ(PhotoDecoder::image(dng, Kind::still, QSize(360, 360)).size(), QSize(360, 240));
    const QImage quick = PhotoDecoder::quickImage(dng, Kind::still, QSize(360, 360));
    ASSERT_FALSE(quick.isNull());
    EXPECT_EQ(std::max(quick.width(), quick.height()), 160);
    EXPECT_GT(quick.width(), quick.height());
}

// A clip stored 64 × 48 with pixels twice as wide as tall is shown 128 × 48, by the library as by a
// player: its measured size, its picture and every frame agree.
TEST(PhotoDecoder, ClipsAreShownWithTheirSampleAspectRatio) {
    TempFolder folder;
    const QString path = folder.file("wide.mov");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-vf",
                  "setsar=2", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !QFileInfo::exists(path))
        GTEST_SKIP() << "the ffmpeg tool could not make a clip";
    EXPECT_EQ(PhotoDecoder::probe(path, Kind::video).size, QSize(128, 48));
    EXPECT_EQ(PhotoDecoder::image(path, Kind::video, {}).size(), QSize(128, 48));
    EXPECT_EQ(PhotoDecoder::image(path, Kind::video, QSize(64, 64)).size(), QSize(64, 24));
    VideoFile video(path);
    EXPECT_EQ(video.frame(0.5, 0.5, QSize(32, 32)).size(), QSize(32, 12));
}
