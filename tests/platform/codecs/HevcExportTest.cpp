// HEVC exports of real camera and phone videos, read in place and compared with ffprobe.
#include "platform/codecs/HevcExport.h"
#include "platform/files/FileOps.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QJsonObject probe(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

QJsonObject firstOf(const QJsonObject& probed, const char* type) {
    for (const QJsonValue& stream : probed.value("streams").toArray())
        if (stream.toObject().value("codec_type").toString() == type) return stream.toObject();
    return {};
}

int rotation(const QJsonObject& stream) {
    for (const QJsonValue& side : stream.value("side_data_list").toArray())
        if (side.toObject().contains("rotation")) return side.toObject().value("rotation").toInt();
    return 0;
}

QJsonObject containerTags(const QJsonObject& probed) {
    QJsonObject tags = probed.value("format").toObject().value("tags").toObject();
    for (const char* key : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        tags.remove(key);
    return tags;
}

} // namespace

// Real videos: an 'hvc1' HEVC track turned as the source's, the source's first sound (copied
// or, where a QuickTime movie cannot hold it, AAC), its duration and its container metadata.
TEST(HevcExport, RealVideosKeepRotationSoundAndMetadata) {
    const QString root = QFileInfo(sharedPath(QStringLiteral("samples"))).canonicalFilePath();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
    // A phone video with a place and a display matrix that turns it, a portrait one stored upright
    // with Apple's metadata keys, and a camera's MPEG-TS clip whose timestamps start late (AC-3
    // sound, subtitles). Short ones: x265 is slow.
    const QStringList files = {root + "/video/with-gps.mov", root + "/video/meta.mov",
                               root + "/video/Sony ILCE-7M3 (A7M3).mts"};
    TempFolder folder;
    for (const QString& path : files) {
        const std::string name = QFileInfo(path).fileName().toStdString();
        const QString target = folder.file(QFileInfo(path).fileName() + ".mov");
        FileOps::createExclusive(target).close();
        const auto exporter = HevcExport::open(path);
        ASSERT_TRUE(exporter) << name;
        const HevcExport::Result result = exporter->run(target);
        ASSERT_EQ(result.status, HevcExport::Status::completed) << name << ": " << result.error.toStdString();
        EXPECT_EQ(exporter->progress(), 1.0) << name;

        const QJsonObject source = probe(path);
        const QJsonObject copy = probe(target);
        const QJsonObject video = firstOf(copy, "video");
        EXPECT_EQ(video.value("codec_name").toString(), "hevc") << name;
        EXPECT_EQ(video.value("codec_tag_string").toString(), "hvc1") << name;
        EXPECT_EQ(rotation(video), rotation(firstOf(source, "video"))) << name;
        const QString sound = firstOf(source, "audio").value("codec_name").toString();
        const QString copied = firstOf(copy, "audio").value("codec_name").toString();
        EXPECT_TRUE(copied == sound || (!sound.isEmpty() && copied == "aac"))
            << name << " " << copied.toStdString();
        EXPECT_NEAR(copy.value("format").toObject().value("duration").toString().toDouble(),
                    source.value("format").toObject().value("duration").toString().toDouble(), 0.1)
            << name;
        EXPECT_EQ(containerTags(copy), containerTags(source)) << name;
    }
}

// libx265 writes its settings into the stream; with FFmpeg's default thread count of 1 it would
// encode one frame at a time, several times slower on a machine with cores to spare.
TEST(HevcExport, EncodesSeveralFramesAtOnce) {
    if (QThread::idealThreadCount() < 4) GTEST_SKIP() << "libx265 runs one frame thread below 4 cores";
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "no ffmpeg";
    TempFolder folder;
    // Tall enough for libx265 to give each frame thread a couple of rows of coding blocks.
    const QString source = folder.file(QStringLiteral("pattern.mov"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=640x480:r=25:d=1",
                                            "-c:v", "libx264", "-qp", "0", source});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    const QString target = folder.file(QStringLiteral("copy.mov"));
    FileOps::createExclusive(target).close();
    const auto exporter = HevcExport::open(source);
    ASSERT_TRUE(exporter);
    ASSERT_EQ(exporter->run(target).status, HevcExport::Status::completed);

    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray bytes = copy.readAll();
    const QByteArray key = "frame-threads=";
    const qsizetype at = bytes.indexOf(key);
    ASSERT_GE(at, 0) << "libx265 wrote no settings";
    EXPECT_GT(bytes.mid(at + key.size(), 2).trimmed().toInt(), 1);
}
