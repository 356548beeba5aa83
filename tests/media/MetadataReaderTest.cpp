// Capture metadata: EXIF/TIFF rules on generated pictures, the real camera samples against
// exiftool and ffprobe, and files that are damaged or not what their names say.
#include "media/MetadataReader.h"

#include "support/GeneratedMedia.h"
#include "support/HostileMedia.h"
#include "support/QtPrint.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// EXIF times carry no zone and are read in the computer's own; pin it before anything reads one.
const bool zonePinned = [] {
    setenv("TZ", "America/New_York", 1);
    tzset();
    return true;
}();

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone("America/New_York"));
}

MediaItem itemFor(const QString& path, MediaKind kind = MediaKind::photo) {
    return MediaItem(QUrl::fromLocalFile(path), {}, kind, 0, 0, std::nullopt, QDateTime::currentDateTimeUtc(),
                     std::nullopt);
}

// A JPEG of the given size with exactly these EXIF/TIFF tags, written by exiv2.
QString jpegWith(const TempFolder& folder, const QString& name, QSize size,
                 const std::vector<std::pair<std::string, std::string>>& tags) {
    const QString path = folder.file(name);
    if (GeneratedMedia::writeJpeg(path, size).isEmpty()) throw std::runtime_error("cannot write a JPEG");
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) {
        if (key == "Exif.Image.Orientation")
            exif[key] = static_cast<uint16_t>(std::stoi(value));
        else
            exif[key] = value;
    }
    image->writeMetadata();
    return path;
}

// Runs a reference tool; empty when it is not installed or fails.
QByteArray output(const QString& program, const QStringList& arguments) {
    if (QStandardPaths::findExecutable(program).isEmpty()) return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

QString samples() {
    return QFileInfo(sharedPath(QStringLiteral("samples"))).canonicalFilePath();
}

} // namespace

TEST(MetadataReader, ImageTagRules) {
    ASSERT_TRUE(zonePinned);
    TempFolder folder;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> tags;
        qint64 width, height;
        std::optional<QString> camera;
        std::optional<QDateTime> date;
    };
    const std::string original = "Exif.Photo.DateTimeOriginal", subsec = "Exif.Photo.SubSecTimeOriginal";
    const Case cases[] = {
        {"sub-seconds",
         {{original, "2023:07:14 18:30:05"}, {subsec, "42"}},
         60,
         40,
         {},
         local(2023, 7, 14, 18, 30, 5, 420)},
        {"one sub-second digit",
         {{original, "2023:07:14 18:30:05"}, {subsec, "7"}},
         60,
         40,
         {},
         local(2023, 7, 14, 18, 30, 5, 700)},
        {"sub-seconds with a blank",
         {{original, "2023:07:14 18:30:05"}, {subsec, "42 "}},
         60,
         40,
         {},
         local(2023, 7, 14, 18, 30, 5)},
        {"zero date does not fall back",
         {{original, "0000:00:00 00:00:00"}, {"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"}},
         60,
         40,
         {},
         {}},
        {"digitized",
         {{"Exif.Photo.DateTimeDigitized", "2020:01:02 03:04:05"}},
         60,
         40,
         {},
         local(2020, 1, 2, 3, 4, 5)},
        {"TIFF date only",
         {{"Exif.Image.DateTime", "2019:12:31 23:59:59"}},
         60,
         40,
         {},
         local(2019, 12, 31, 23, 59, 59)},
        {"winter and summer time",
         {{original, "2023:01:14 18:30:05"}},
         60,
         40,
         {},
         local(2023, 1, 14, 18, 30, 5)},
        {"turned a quarter", {{"Exif.Image.Orientation", "6"}}, 40, 60, {}, {}},
        {"mirrored and turned", {{"Exif.Image.Orientation", "5"}}, 40, 60, {}, {}},
        {"upside down", {{"Exif.Image.Orientation", "3"}}, 60, 40, {}, {}},
        {"orientation out of range", {{"Exif.Image.Orientation", "9"}}, 60, 40, {}, {}},
        {"padded model",
         {{"Exif.Image.Model", "  Canon EOS R6 \n"}},
         60,
         40,
         QStringLiteral("Canon EOS R6"),
         {}},
        {"blank model", {{"Exif.Image.Model", "   "}}, 60, 40, QString(), {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        MediaItem item = itemFor(jpegWith(folder, QStringLiteral("%1.jpg").arg(n++), QSize(60, 40), c.tags));
        MetadataReader::readImageMetadata(item);
        EXPECT_EQ(item.pixelWidth, c.width) << c.what;
        EXPECT_EQ(item.pixelHeight, c.height) << c.what;
        EXPECT_EQ(item.cameraModel, c.camera) << c.what;
        EXPECT_EQ(item.captureDate, c.date) << c.what;
        if (c.date) {
            EXPECT_EQ(item.captureDate->toMSecsSinceEpoch(), c.date->toMSecsSinceEpoch()) << c.what;
        }
    }
}

// What cannot be read keeps its value: a picture without a model keeps the one it had, a file
// that is no picture and a missing file change nothing, and a truncated file yields either
// nothing or exactly what the whole file yields, never a crash or garbage.
TEST(MetadataReader, UnreadableOrDamagedFilesChangeNothing) {
    TempFolder folder;
    MediaItem plain = itemFor(jpegWith(folder, QStringLiteral("plain.jpg"), QSize(30, 20), {}));
    plain.cameraModel = QStringLiteral("kept");
    MetadataReader::readImageMetadata(plain);
    EXPECT_EQ(plain.cameraModel, QStringLiteral("kept"));
    EXPECT_EQ(plain.pixelWidth, 30);

    for (const QString& path : {folder.write("text.jpg", "not a picture at all"), folder.file("missing.jpg"),
                                folder.write("text.mov", "not a movie either"), folder.file("missing.mov")}) {
        MediaItem item = itemFor(path);
        item.pixelWidth = 7;
        const MediaItem before = item;
        if (path.endsWith(".mov"))
            MetadataReader::readVideoMetadata(item);
        else
            MetadataReader::readImageMetadata(item);
        EXPECT_EQ(item, before) << path.toStdString();
    }

    if (samples().isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    const std::pair<const char*, MediaKind> wholes[] = {{"jpeg/canon-dslr.jpg", MediaKind::photo},
                                                        {"heic/iphone_13_pro_max.HEIC", MediaKind::photo},
                                                        {"raw/canon-r6.cr3", MediaKind::raw},
                                                        {"video/with-gps.mov", MediaKind::video}};
    for (const auto& [relative, kind] : wholes) {
        const QString path = samples() + u'/' + QString::fromUtf8(relative);
        const auto read = [kind = kind](MediaItem& item) {
            if (kind == MediaKind::video)
                MetadataReader::readVideoMetadata(item);
            else
                MetadataReader::readImageMetadata(item);
        };
        MediaItem whole = itemFor(path, kind);
        read(whole);
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        for (qsizetype length :
             {qsizetype(0), qsizetype(12), qsizetype(600), qsizetype(5000), bytes.size() / 2}) {
            const QString cut = folder.write(
                QStringLiteral("cut-%1.%2").arg(length).arg(QFileInfo(path).suffix()), bytes.left(length));
            MediaItem item = itemFor(cut, kind);
            read(item);
            const std::string what = std::string(relative) + " cut at " + std::to_string(length);
            EXPECT_TRUE(item.pixelWidth == 0 || item.pixelWidth == whole.pixelWidth) << what;
            EXPECT_TRUE(item.pixelHeight == 0 || item.pixelHeight == whole.pixelHeight) << what;
            EXPECT_TRUE(!item.cameraModel || item.cameraModel == whole.cameraModel) << what;
            EXPECT_TRUE(!item.captureDate || item.captureDate == whole.captureDate) << what;
        }
    }
}

// exiv2 picks its parser from the content; bytes it takes for a QuickTime movie, saved under a
// picture's name, must not reach its QuickTime parser, which follows the box size for ever. Pictures
// merely saved under another picture's name are still read.
TEST(MetadataReader, PictureNamesHandExiv2OnlyPictures) {
    TempFolder folder;
    for (const auto& [name, bytes] : {std::pair{"box.jpg", HostileMedia::endlessQuickTimeBox()},
                                      std::pair{"box.cr3", HostileMedia::endlessQuickTimeBox()},
                                      std::pair{"tga.png", HostileMedia::endlessQuickTimeTga()}}) {
        const QString path = folder.write(QString::fromLatin1(name), bytes);
        const HostileMedia::ChildEnd end = HostileMedia::runBounded(
            [&] {
                MediaItem item = itemFor(path);
                item.pixelWidth = 7;
                const MediaItem before = item;
                MetadataReader::readImageMetadata(item);
                return item == before;
            },
            std::chrono::seconds(60));
        EXPECT_EQ(end, HostileMedia::ChildEnd::finished) << name << ": " << HostileMedia::toString(end);
    }

    const QString jpeg =
        jpegWith(folder, QStringLiteral("a.jpg"), QSize(60, 40), {{"Exif.Image.Model", "Pixel 7"}});
    for (const char* name : {"jpeg.heic", "jpeg.png", "jpeg.nef", "jpeg.cr3"}) {
        const QString path = folder.file(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(jpeg, path));
        MediaItem item = itemFor(path);
        MetadataReader::readImageMetadata(item);
        EXPECT_EQ(item.pixelWidth, 60) << name;
        EXPECT_EQ(item.cameraModel, QStringLiteral("Pixel 7")) << name;
    }
}

// Every real picture against exiftool: pixel size as displayed, model and capture date.
TEST(MetadataReader, RealPicturesAgreeWithExiftool) {
    const QString root = samples();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    QStringList files;
    for (const char* folder : {"jpeg", "heic", "raw", "livephoto", "sidecar", "screenshot"})
        for (const QFileInfo& info : QDir(root + u'/' + QLatin1String(folder)).entryInfoList(QDir::Files))
            if (info.suffix().toLower() != QStringLiteral("xmp") && info.suffix() != QStringLiteral("MOV"))
                files << info.filePath();
    const QByteArray json =
        output(QStringLiteral("exiftool"),
               QStringList{"-j", "-n", "-G1", "-ImageSize", "-Orientation", "-Model", "-DateTimeOriginal",
                           "-CreateDate", "-ModifyDate", "-SubSecTimeOriginal", "-SubIFD:ImageWidth",
                           "-SubIFD:ImageHeight", "-SensorWidth", "-SensorHeight", "-ExifImageWidth",
                           "-ExifImageHeight"} +
                   files);
    if (json.isEmpty()) GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";

    const QJsonArray entries = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(entries.size(), files.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject tags = value.toObject();
        const auto tag = [&](const QString& name) -> QJsonValue {
            for (auto it = tags.begin(); it != tags.end(); ++it)
                if (it.key() == name || it.key().endsWith(u':' + name)) return it.value();
            return QJsonValue(QJsonValue::Undefined);
        };
        const QString path = tags.value("SourceFile").toString();
        const QString name = QFileInfo(path).fileName();
        MediaItem item = itemFor(path);
        MetadataReader::readImageMetadata(item);

        // RAW sizes have a test of their own, which says where and why they differ.
        if (!path.contains(QLatin1String("/raw/"))) {
            QStringList size = tag("ImageSize").toString().split(u' ');
            const int orientation = tag("Orientation").toInt();
            if (orientation >= 5 && orientation <= 8) std::swap(size[0], size[1]);
            EXPECT_EQ(item.pixelWidth, size.value(0).toLongLong()) << name.toStdString();
            EXPECT_EQ(item.pixelHeight, size.value(1).toLongLong()) << name.toStdString();
        }

        const QJsonValue model = tag("Model");
        EXPECT_EQ(item.cameraModel,
                  model.isUndefined() ? std::nullopt : std::optional(model.toVariant().toString().trimmed()))
            << name.toStdString();

        std::optional<QDateTime> expected;
        for (const char* key : {"DateTimeOriginal", "CreateDate", "ModifyDate"}) {
            const QJsonValue date = tag(QString::fromLatin1(key));
            if (date.isUndefined()) continue;
            const QDateTime wall =
                QDateTime::fromString(date.toString().left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
            expected = QDateTime(wall.date(), wall.time(), QTimeZone("America/New_York"));
            const QJsonValue subsec = tag("SubSecTimeOriginal");
            if (!subsec.isUndefined())
                *expected = expected->addMSecs(
                    qRound(QStringLiteral("0.%1").arg(subsec.toVariant().toString()).toDouble() * 1000));
            break;
        }
        EXPECT_EQ(item.captureDate, expected) << name.toStdString();
    }
}

// The size of the picture each RAW file develops into, against exiftool's composite ImageSize. The
// table names every RAW sample, so a new one needs a row; where the sizes differ, the row gives the
// size read here and why.
TEST(MetadataReader, RawSizesAgreeWithExiftool) {
    const QString root = samples();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    const struct {
        const char* file;
        std::optional<QSize> differs; // stored size read here, where it is not exiftool's
    } rows[] = {
        {"CanonRaw.cr2", {}}, // a stripped sample LibRaw refuses: exiv2's size
        {"CanonRaw.cr3", {}}, // the crop the camera stores (exiftool's too)
        {"CanonRaw.crw", {}}, // the crop the camera stores
        // exiftool takes the raw image's stored size, masked margins included; the DNG's
        // DefaultCropSize, which LibRaw reads, is the picture (the 350D's own 3456 × 2304).
        {"DNG.dng", QSize(3456, 2304)},
        // A SuperCCD sensor: exiftool gives its stored rows, 4256 × 1424 in a diagonal layout (3:1);
        // developed and turned upright, they make a 3:2 picture of 3030 × 2036.
        {"FujiFilm.raf", QSize(3030, 2036)},
        {"IMG_1361.dng", {}},    // no crop stored: the whole sensor, turned by orientation 6
        {"Issue 247-1.nef", {}}, // a JPEG under a RAW name: LibRaw refuses it, exiv2 reads the JPEG
        // LibRaw develops 3039 of the D70's 3040 stored columns, leaving out its last one; exiftool
        // counts every stored column (the camera's own pictures are 3008 × 2000).
        {"Nikon.nef", QSize(3039, 2014)},
        {"Panasonic.rw2", {}}, // the crop the camera stores, not the whole sensor exiv2 reports
        {"canon-r6.cr3", {}},  // a cut sample LibRaw refuses: exiv2's size, the camera's crop
        {"canon_eos_6d.dng", {}},
        // LibRaw develops 6040 of the 6080 stored columns, leaving out the masked border it knows
        // for the K-3 II; exiftool counts every stored column (the camera's pictures: 6016 × 4000).
        {"jølstravatnet.pef", QSize(6040, 4032)},
        // High-efficiency compression, which this LibRaw cannot read: exiv2's size.
        {"nikon_z_9_high_efficiency_compressed_dx_cropped_max_overexposed.dng", {}},
        {"sample.arw", {}}, // the crop the camera stores, not the whole sensor exiv2 reports
    };
    QStringList files;
    for (const auto& row : rows)
        files << root + "/raw/" + QString::fromUtf8(row.file);
    QStringList samplesOnDisk;
    for (const QFileInfo& info : QDir(root + "/raw").entryInfoList(QDir::Files))
        samplesOnDisk << info.filePath();
    files.sort();
    samplesOnDisk.sort();
    ASSERT_EQ(files, samplesOnDisk) << "every RAW sample needs a row";

    const QByteArray json = output(QStringLiteral("exiftool"),
                                   QStringList{"-j", "-n", "-Composite:ImageSize", "-Orientation"} + files);
    if (json.isEmpty()) GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    std::map<QString, QJsonObject> byName;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array())
        byName[QFileInfo(value.toObject().value("SourceFile").toString()).fileName()] = value.toObject();

    for (const auto& row : rows) {
        const QString name = QString::fromUtf8(row.file);
        const QJsonObject tags = byName[name];
        const QStringList composite = tags.value("ImageSize").toString().split(u' ');
        QSize expected = row.differs.value_or(QSize(composite.value(0).toInt(), composite.value(1).toInt()));
        const int orientation = tags.value("Orientation").toInt();
        if (orientation >= 5 && orientation <= 8) expected.transpose();

        MediaItem item = itemFor(root + "/raw/" + name, MediaKind::raw);
        MetadataReader::readImageMetadata(item);
        using Size = std::pair<qint64, qint64>;
        EXPECT_EQ(Size(item.pixelWidth, item.pixelHeight), Size(expected.width(), expected.height()))
            << row.file;
    }
}

// The pipeline reads many items at once: every reader on its own thread gives what it gives alone.
TEST(MetadataReader, ParallelReadsAgreeWithSerialOnes) {
    const QString root = samples();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    std::vector<MediaItem> serial;
    for (const char* folder : {"jpeg", "heic", "raw", "livephoto", "video"})
        for (const QFileInfo& info : QDir(root + u'/' + QLatin1String(folder)).entryInfoList(QDir::Files)) {
            const bool video = info.suffix().toLower() == "mov" || info.suffix().toLower() == "mp4" ||
                               info.suffix().toLower() == "mts";
            serial.push_back(itemFor(info.filePath(), video ? MediaKind::video : MediaKind::raw));
        }
    const auto read = [](MediaItem& item) {
        if (item.kind == MediaKind::video)
            MetadataReader::readVideoMetadata(item);
        else
            MetadataReader::readImageMetadata(item);
    };
    std::vector<MediaItem> parallel = serial;
    for (MediaItem& item : serial)
        read(item);

    std::atomic<size_t> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < parallel.size(); i = next++)
                read(parallel[i]);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < serial.size(); ++i)
        EXPECT_EQ(parallel[i], serial[i]) << serial[i].url.toString();
}

// Every real video against ffprobe: duration, displayed size, creation date and model.
TEST(MetadataReader, RealVideosAgreeWithFfprobe) {
    const QString root = samples();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    QStringList files = {root + "/livephoto/IMG_0728.MOV"};
    for (const QFileInfo& info : QDir(root + "/video").entryInfoList(QDir::Files))
        files << info.filePath();

    for (const QString& path : files) {
        const QByteArray json = output(QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json",
                                                                   "-show_format", "-show_streams", path});
        if (json.isEmpty()) GTEST_SKIP() << "ffprobe is not installed (ffmpeg)";
        const QJsonObject probe = QJsonDocument::fromJson(json).object();
        const QJsonObject format = probe.value("format").toObject();
        const QJsonObject formatTags = format.value("tags").toObject();
        const std::string name = QFileInfo(path).fileName().toStdString();

        MediaItem item = itemFor(path, MediaKind::video);
        MetadataReader::readVideoMetadata(item);

        ASSERT_TRUE(item.duration.has_value()) << name;
        EXPECT_NEAR(*item.duration, format.value("duration").toString().toDouble(), 1e-6) << name;

        for (const QJsonValue& value : probe.value("streams").toArray()) {
            const QJsonObject stream = value.toObject();
            if (stream.value("codec_type").toString() != "video") continue;
            qint64 width = stream.value("width").toInt(), height = stream.value("height").toInt();
            for (const QJsonValue& side : stream.value("side_data_list").toArray())
                if (std::abs(side.toObject().value("rotation").toInt()) % 180 == 90) std::swap(width, height);
            EXPECT_EQ(item.pixelWidth, width) << name;
            EXPECT_EQ(item.pixelHeight, height) << name;
            break;
        }

        const QString keyDate = formatTags.value("com.apple.quicktime.creationdate").toString();
        const QString movieDate = formatTags.value("creation_time").toString();
        const QString date = keyDate.isEmpty() ? movieDate : keyDate;
        EXPECT_EQ(item.captureDate, date.isEmpty()
                                        ? std::nullopt
                                        : std::optional(QDateTime::fromString(date, Qt::ISODateWithMs)))
            << name;
        if (!date.isEmpty()) {
            EXPECT_TRUE(item.captureDate && item.captureDate->isValid()) << name;
        }

        const QString model = formatTags.value("com.apple.quicktime.model").toString();
        EXPECT_EQ(item.cameraModel, model.isEmpty() ? std::nullopt : std::optional(model)) << name;
    }
}

// A playlist or concat script saved under a video name must not lead the reader to the clip it
// lists.
TEST(MetadataReader, VideosNeverOpenWhatTheyReferTo) {
    TempFolder folder;
    const QString clip = GeneratedMedia::writeMov(folder.file("clip.mov"), QSize(64, 48), 2);
    if (clip.isEmpty()) GTEST_SKIP() << "ffmpeg could not make a clip";
    const QStringList referring = HostileMedia::writeReferringVideos(folder.path(), clip);
    ASSERT_FALSE(referring.isEmpty());
    for (const QString& path : referring) {
        MediaItem item = itemFor(path, MediaKind::video);
        const MediaItem before = item;
        MetadataReader::readVideoMetadata(item);
        EXPECT_EQ(item, before) << path.toStdString();
    }
    MediaItem listed = itemFor(clip, MediaKind::video);
    MetadataReader::readVideoMetadata(listed);
    EXPECT_EQ(listed.pixelWidth, 64);
}

// Clips made here: a sound recording saved with a video extension has a duration but no picture
// to measure; a recording streamed to a pipe has a picture but no known duration.
TEST(MetadataReader, ClipsWithoutPictureOrDuration) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder folder;
    const QString voice = folder.file("voice.mov");
    ASSERT_EQ(QProcess::execute(
                  "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1.5", "-c:a", "aac", voice}),
              0);
    QProcess streamed;
    streamed.setStandardOutputFile(folder.file("live.mkv"));
    streamed.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48", "-c:v",
                              "mpeg4", "-f", "matroska", "-"});
    ASSERT_TRUE(streamed.waitForFinished(60000));
    ASSERT_EQ(streamed.exitCode(), 0);

    MediaItem sound = itemFor(voice, MediaKind::video);
    sound.pixelWidth = 7;
    sound.pixelHeight = 9;
    MetadataReader::readVideoMetadata(sound);
    EXPECT_EQ(sound.pixelWidth, 7);
    EXPECT_EQ(sound.pixelHeight, 9);
    ASSERT_TRUE(sound.duration.has_value());
    EXPECT_NEAR(*sound.duration, 1.5, 0.1);

    MediaItem live = itemFor(folder.file("live.mkv"), MediaKind::video);
    MetadataReader::readVideoMetadata(live);
    EXPECT_FALSE(live.duration.has_value());
    EXPECT_EQ(live.pixelWidth, 64);
    EXPECT_EQ(live.pixelHeight, 48);
}
