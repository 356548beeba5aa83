// HEVC exports of real camera and phone videos, read in place and compared with ffprobe.
#include "platform/HevcExport.h"
#include "platform/FileOps.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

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
