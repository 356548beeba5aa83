// The one way video files are opened: camera containers read, and nothing a file merely lists.
#include "platform/codecs/MediaCodecs.h"
#include "platform/photolibrary/PhotoDecoder.h"

#include "support/GeneratedMedia.h"
#include "support/HostileMedia.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

using PhotoDecoder::Kind;

// A clip whose name holds ":" opens as the file it is; a playlist or concat script saved under a
// video name opens as nothing, so the photo library neither measures nor shows the clip it lists.
TEST(VideoOpener, OpensTheFileItselfAndNothingItLists) {
    TempFolder folder;
    const QString clip = GeneratedMedia::writeMov(folder.file("clip.mov"), QSize(64, 48), 2);
    if (clip.isEmpty()) GTEST_SKIP() << "ffmpeg could not make a clip";
    const QString colon = folder.file("take:1.mov");
    ASSERT_TRUE(QFile::copy(clip, colon));
    EXPECT_TRUE(MediaCodecs::openVideo(colon));
    EXPECT_EQ(PhotoDecoder::probe(colon, Kind::video).size, QSize(64, 48));
    EXPECT_EQ(PhotoDecoder::image(colon, Kind::video, {}).size(), QSize(64, 48));

    const QStringList referring = HostileMedia::writeReferringVideos(folder.path(), clip);
    ASSERT_FALSE(referring.isEmpty());
    for (const QString& path : referring) {
        EXPECT_FALSE(MediaCodecs::openVideo(path)) << path.toStdString();
        const PhotoDecoder::Probe probe = PhotoDecoder::probe(path, Kind::video);
        EXPECT_FALSE(probe.size.isValid()) << path.toStdString();
        EXPECT_FALSE(probe.duration) << path.toStdString();
        EXPECT_TRUE(PhotoDecoder::image(path, Kind::video, {}).isNull()) << path.toStdString();
    }
}
