// Image access: upright decoding at bounded sizes from JPEG, HEIC, RAW and video, embedded previews,
// the full-size cap, frame times, scaling, and files that cannot be read.
#include "analysis/GrayBuffer.h"
#include "analysis/ImageAnalyzer.h"
#include "media/JpegWriter.h"
#include "media/MetadataReader.h"
#include "platform/photolibrary/PhotoDecoder.h"

#include "Fixtures.h"
#include "support/Fifos.h"
#include "support/GeneratedMedia.h"
#include "support/HostileMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using ImageAnalyzer::Decode;

namespace {

QUrl sample(const char* relative) {
    return Fixtures::url(sharedPath(QString::fromUtf8(relative)));
}

// The colour names of the four quadrant centres: top left, top right, bottom left, bottom right.
QString corners(const QImage& image) {
    const auto name = [&](double x, double y) {
        const QColor c =
            image.pixelColor(static_cast<int>(x * image.width()), static_cast<int>(y * image.height()));
        const auto on = [](int v) { return v > 128 ? 1 : 0; };
        switch (on(c.red()) * 4 + on(c.green()) * 2 + on(c.blue())) {
        case 4:
            return QStringLiteral("red");
        case 2:
            return QStringLiteral("green");
        case 1:
            return QStringLiteral("blue");
        case 7:
            return QStringLiteral("white");
        default:
            return QStringLiteral("?");
        }
    };
    return QStringList{name(0.25, 0.25), name(0.75, 0.25), name(0.25, 0.75), name(0.75, 0.75)}.join(u' ');
}

double meanGrey(const QImage& image) {
    const auto grey = GrayBuffer::make(image, 64);
    return grey ? grey->exposure().mean * 255 : -1;
}

MediaItem itemAt(const QUrl& url, MediaKind kind) {
    return MediaItem(url, {}, kind, QFileInfo(url.toLocalFile()).size(), 0, std::nullopt,
                     QDateTime::currentDateTimeUtc(), std::nullopt);
}

} // namespace

// Every EXIF orientation: the decoded picture (whole, reduced, or from the embedded preview) is the
// one the camera saw. Stored quadrants are red, green / blue, white.
TEST(ImageAccess, JpegOrientationsComeOutUpright) {
    const struct {
        int orientation;
        const char* shown;
    } cases[] = {
        {1, "red green blue white"}, {2, "green red white blue"}, {3, "white blue green red"},
        {4, "blue white red green"}, {5, "red blue green white"}, {6, "blue red white green"},
        {7, "white green blue red"}, {8, "green white red blue"},
    };
    TempFolder folder;
    const QImage stored = Fixtures::quadrants(QSize(400, 240));
    for (const auto& c : cases) {
        const bool turned = c.orientation >= 5;
        const QSize shownSize = turned ? QSize(240, 400) : QSize(400, 240);
        const QString path =
            Fixtures::writeJpeg(folder.file(QStringLiteral("o%1.jpg").arg(c.orientation)), stored,
                                {.orientation = c.orientation, .exifPreview = stored.scaled(160, 96)});
        const QImage whole = ImageAnalyzer::fullImage(Fixtures::url(path));
        EXPECT_EQ(whole.size(), shownSize) << c.orientation;
        EXPECT_EQ(corners(whole), QString::fromLatin1(c.shown)) << c.orientation;

        const QImage reduced = ImageAnalyzer::thumbnail(Fixtures::url(path), 200, Decode::full);
        EXPECT_EQ(reduced.size(), shownSize.scaled(200, 200, Qt::KeepAspectRatio)) << c.orientation;
        EXPECT_EQ(corners(reduced), QString::fromLatin1(c.shown)) << c.orientation;

        // The 160-pixel preview serves a 300-pixel request (160 ≥ 150) and must be turned the same way.
        const QImage preview = ImageAnalyzer::thumbnail(Fixtures::url(path), 300, Decode::fast);
        EXPECT_EQ(std::max(preview.width(), preview.height()), 160) << c.orientation;
        EXPECT_EQ(corners(preview), QString::fromLatin1(c.shown)) << c.orientation;
    }
}

// A preview is used when it is at least half the size asked for; a smaller one makes the full
// picture decode after all. Full mode never takes the preview.
TEST(ImageAccess, FastModeUsesOnlyAPreviewOfHalfTheSize) {
    TempFolder folder;
    const QImage picture = Fixtures::quadrants(QSize(1600, 1200));
    QImage green(1, 1, QImage::Format_RGB32);
    green.fill(Qt::green);
    const struct {
        int previewWidth; // 0: no preview
        qint64 maxPixel;
        Decode decode;
        bool expectPreview;
        int expectLonger;
    } cases[] = {
        {160, 400, Decode::fast, false, 400}, {200, 400, Decode::fast, true, 200},
        {200, 401, Decode::fast, true, 200},  {200, 399, Decode::fast, true, 200},
        {200, 400, Decode::full, false, 400}, {0, 400, Decode::fast, false, 400},
        {320, 100, Decode::fast, true, 100},
    };
    for (const auto& c : cases) {
        Fixtures::JpegOptions options;
        if (c.previewWidth > 0) options.exifPreview = green.scaled(c.previewWidth, c.previewWidth * 3 / 4);
        const QString path =
            Fixtures::writeJpeg(folder.file(QStringLiteral("p%1.jpg").arg(c.previewWidth)), picture, options);
        const QImage image = ImageAnalyzer::thumbnail(Fixtures::url(path), c.maxPixel, c.decode);
        const QString where = QStringLiteral("preview %1 max %2").arg(c.previewWidth).arg(c.maxPixel);
        EXPECT_EQ(std::max(image.width(), image.height()), c.expectLonger) << where.toStdString();
        const bool isPreview = corners(image) == QLatin1String("green green green green");
        EXPECT_EQ(isPreview, c.expectPreview) << where.toStdString();
    }
}

// Real camera files: upright and of the size they are shown at.
TEST(ImageAccess, RealCameraFilesDecodeUpright) {
    const struct {
        const char* file;
        QSize shown; // the whole picture
    } cases[] = {
        {"samples/jpeg/canon_hdr_NO.jpg", {1536, 2048}},       // orientation 6
        {"samples/jpeg/exiv2-bug2565.jpg", {3024, 4032}},      // orientation 6
        {"samples/jpeg/landscape_5.jpg", {600, 450}},          // stored 450 × 600, orientation 5
        {"samples/jpeg/landscape_8.jpg", {600, 450}},          // stored 450 × 600, orientation 8
        {"samples/jpeg/huawei-gps-error.jpg", {500, 375}},     // invalid orientation 0
        {"samples/jpeg/Sony_DSLR-A200.jpg", {1391, 2463}},     // no orientation tag
        {"samples/heic/iphone_13_pro_max.HEIC", {3024, 4032}}, // irot with EXIF 6: turned once
        {"samples/heic/Canon.HIF", {2400, 1600}},              // HEIF named as Canon's cameras name it
        {"samples/raw/canon_eos_6d.dng", {1224, 816}},         // developed from the sensor data
        {"samples/raw/Issue 247-1.nef", {2000, 3008}},         // a JPEG behind a RAW name
    };
    for (const auto& c : cases) {
        const QUrl url = Fixtures::url(sharedPath(QString::fromUtf8(c.file)));
        if (!QFileInfo::exists(url.toLocalFile())) GTEST_SKIP() << "shared samples are missing: " << c.file;
        const QImage whole = ImageAnalyzer::fullImage(url);
        EXPECT_EQ(whole.size(), c.shown) << c.file;
        const QImage small = ImageAnalyzer::thumbnail(url, 360, Decode::full);
        EXPECT_EQ(small.size(), c.shown.scaled(360, 360, Qt::KeepAspectRatio)) << c.file;
        const QImage fast = ImageAnalyzer::thumbnail(url, 360, Decode::fast);
        ASSERT_FALSE(fast.isNull()) << c.file;
        EXPECT_EQ(fast.width() > fast.height(), c.shown.width() > c.shown.height()) << c.file;
        EXPECT_GE(std::max(fast.width(), fast.height()), 180) << c.file;
    }
    // The other phone HEICs store EXIF 6 with irot 270: portrait once, not turned twice.
    for (const char* file : {"samples/heic/Issue 487.heic", "samples/heic/2021-02-13-1929.heic"}) {
        const QImage image = ImageAnalyzer::thumbnail(sample(file), 768, Decode::full);
        EXPECT_EQ(image.size(), QSize(576, 768)) << file;
    }
}

// Stripped and truncated RAWs, and files that are no pictures at all: no crash, and an image only
// where something real could be decoded.
TEST(ImageAccess, BrokenFilesGiveNoPicture) {
    for (const char* file :
         {"samples/raw/CanonRaw.cr2", "samples/raw/CanonRaw.crw", "samples/raw/canon-r6.cr3",
          "samples/raw/sample.arw", "samples/raw/jølstravatnet.pef", "samples/raw/IMG_1361.dng",
          "samples/raw/Nikon.nef", "samples/raw/Panasonic.rw2", "samples/raw/FujiFilm.raf",
          "samples/raw/DNG.dng", "samples/raw/CanonRaw.cr3",
          "samples/raw/nikon_z_9_high_efficiency_compressed_dx_cropped_max_overexposed.dng"}) {
        const QUrl url = sample(file);
        for (Decode decode : {Decode::fast, Decode::full}) {
            const QImage image = ImageAnalyzer::thumbnail(url, 360, decode);
            if (!image.isNull()) {
                EXPECT_LE(std::max(image.width(), image.height()), 360) << file;
            }
        }
        ImageAnalyzer::fullImage(url);
    }

    TempFolder folder;
    const QByteArray jpeg = [&] {
        QFile f(Fixtures::writeJpeg(folder.file("whole.jpg"), Fixtures::scene(QSize(640, 480))));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const QString broken[] = {
        folder.write("empty.jpg", {}),
        folder.write("noise.jpg", patternBytes(5000)),
        folder.write("noise.heic", patternBytes(5000)),
        folder.write("noise.cr2", patternBytes(5000)),
        folder.write("noise.mov", patternBytes(5000)),
        folder.write("header-only.jpg", jpeg.left(200)),
        folder.write("header-only.heic", QByteArray("\0\0\0\x18"
                                                    "ftypheic\0\0\0\0mif1heic",
                                                    24)),
        folder.file("missing.jpg"),
    };
    for (const QString& path : broken) {
        const QUrl url = Fixtures::url(path);
        EXPECT_TRUE(ImageAnalyzer::thumbnail(url, 360, Decode::fast).isNull()) << path.toStdString();
        EXPECT_TRUE(ImageAnalyzer::fullImage(url).isNull()) << path.toStdString();
        EXPECT_TRUE(ImageAnalyzer::videoFrame(url, 320).isNull()) << path.toStdString();
    }
    EXPECT_TRUE(ImageAnalyzer::thumbnail(QUrl(QStringLiteral("https://example.com/a.jpg")), 360, Decode::full)
                    .isNull());
}

// A named pipe where a scanned file stood: every reader gives up at once with nothing, instead of
// blocking its thread (and with it the pipeline) on an open that never returns.
TEST(ImageAccess, NamedPipesAreNeitherReadNorDecoded) {
    TempFolder folder;
    QStringList fifos;
    for (const char* name : {"IMG_1.jpg", "IMG_2.heic", "IMG_3.cr2", "IMG_4.dng", "CLIP.mov"})
        fifos << makeFifo(folder.file(QString::fromLatin1(name)));
    const bool prompt = finishesWithoutBlocking(fifos, [&] {
        for (const QString& path : fifos) {
            const QUrl url = Fixtures::url(path);
            MediaItem item;
            item.url = url;
            MetadataReader::readImageMetadata(item);
            MetadataReader::readVideoMetadata(item);
            EXPECT_FALSE(item.pixelWidth || item.duration) << path.toStdString();
            EXPECT_TRUE(ImageAnalyzer::thumbnail(url, 360, Decode::fast).isNull()) << path.toStdString();
            EXPECT_TRUE(ImageAnalyzer::fullImage(url).isNull()) << path.toStdString();
            EXPECT_TRUE(ImageAnalyzer::videoFrame(url, 320).isNull()) << path.toStdString();
            for (const auto kind : {PhotoDecoder::Kind::still, PhotoDecoder::Kind::video})
                EXPECT_TRUE(PhotoDecoder::image(path, kind, {}).isNull()) << path.toStdString();
        }
    });
    EXPECT_TRUE(prompt) << "a reader blocked on a named pipe";
}

// A file that Qt reads as a TGA picture and exiv2 takes for a QuickTime movie whose first box never
// ends: looking for its embedded preview must not hand it to exiv2's QuickTime parser.
TEST(ImageAccess, PicturesThatExiv2TakesForMoviesStillDecode) {
    TempFolder folder;
    const QUrl url = Fixtures::url(folder.write("tga.jpg", HostileMedia::endlessQuickTimeTga()));
    const HostileMedia::ChildEnd end = HostileMedia::runBounded(
        [&] {
            return ImageAnalyzer::thumbnail(url, 360, Decode::fast).size() == QSize(2, 2) &&
                   ImageAnalyzer::fullImage(url).size() == QSize(2, 2);
        },
        std::chrono::seconds(60));
    EXPECT_EQ(end, HostileMedia::ChildEnd::finished) << HostileMedia::toString(end);
}

// Pictures beyond Qt's default allocation limit still decode, capped at 12,000 pixels.
TEST(ImageAccess, FullImageCapsTheLongerSide) {
    TempFolder folder;
    QImage panorama(20000, 5000, QImage::Format_Grayscale8);
    panorama.fill(128);
    const QString path = folder.file("panorama.jpg");
    ASSERT_TRUE(panorama.save(path, "JPEG", 50));
    panorama = QImage();
    EXPECT_EQ(ImageAnalyzer::fullImage(Fixtures::url(path)).size(), QSize(12000, 3000));
}

TEST(ImageAccess, ScaledReducesOnlyAndKeepsTheSamePicture) {
    QImage strip(10000, 10, QImage::Format_RGB32);
    strip.fill(Qt::gray);
    EXPECT_EQ(ImageAnalyzer::scaled(strip, 100).size(), QSize(100, 1));
    const QImage small = Fixtures::scene(QSize(300, 200));
    EXPECT_EQ(ImageAnalyzer::scaled(small, 300).cacheKey(), small.cacheKey());
    EXPECT_EQ(ImageAnalyzer::scaled(small, 1000).cacheKey(), small.cacheKey());
    EXPECT_EQ(ImageAnalyzer::scaled(small, 150).size(), QSize(150, 100));
}

// The frame's grey level tells its time: the default frame lies at half the length, at most 1 s in.
TEST(ImageAccess, VideoFramesAreTakenAtTheRightTime) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "the ffmpeg tool is missing";
    TempFolder folder;
    const struct {
        double length;
        double levelPerSecond;
        std::optional<double> at;
        double expectedSeconds;
    } cases[] = {
        {1.2, 200, std::nullopt, 0.6},
        {10, 25, std::nullopt, 1.0},
        {10, 25, 0.85, 8.5},
        {10, 25, 0.15, 1.5},
    };
    for (const auto& c : cases) {
        const QString path = GeneratedMedia::writeRampClip(
            folder.file(QStringLiteral("clip%1.mp4").arg(c.length)), c.length, c.levelPerSecond);
        ASSERT_FALSE(path.isEmpty());
        const QImage frame = ImageAnalyzer::videoFrame(Fixtures::url(path), 320, c.at);
        ASSERT_FALSE(frame.isNull()) << c.length;
        EXPECT_EQ(frame.size(), QSize(64, 48));
        // 25 frames a second: the nearest frame is within 0.02 s of the time asked for. The clip's
        // luma is in video range (16–235), which decoding stretches to 0–255.
        const double expected = (c.expectedSeconds * c.levelPerSecond - 16) * 255 / 219;
        EXPECT_NEAR(meanGrey(frame), expected, 0.03 * c.levelPerSecond + 2) << c.length;
    }
}

// A playlist or concat script saved under a video name gives no frame: the decoder never reads the
// clip it lists.
TEST(ImageAccess, VideosNeverDecodeWhatTheyReferTo) {
    TempFolder folder;
    const QString clip = GeneratedMedia::writeRampClip(folder.file("clip.mp4"), 2, 50);
    if (clip.isEmpty()) GTEST_SKIP() << "the ffmpeg tool could not make a clip";
    ASSERT_FALSE(ImageAnalyzer::videoFrame(Fixtures::url(clip), 320).isNull());
    const QStringList referring = HostileMedia::writeReferringVideos(folder.path(), clip);
    ASSERT_FALSE(referring.isEmpty());
    for (const QString& path : referring) {
        const QUrl url = Fixtures::url(path);
        EXPECT_TRUE(ImageAnalyzer::videoFrame(url, 320).isNull()) << path.toStdString();
        EXPECT_TRUE(ImageAnalyzer::image(itemAt(url, MediaKind::video), 0, Decode::full).isNull())
            << path.toStdString();
    }
}

// Phone recordings with a display rotation come out as shown; a video item without a size limit is
// held to 1920 pixels.
TEST(ImageAccess, RealVideosComeOutAsShown) {
    const struct {
        const char* file;
        QSize shown;
    } cases[] = {
        {"samples/video/meta.mp4", {1080, 1920}},                 // 1920 × 1080 turned 90°
        {"samples/video/quicktime-hvc1.mov", {720, 1280}},        // HEVC, turned 90°
        {"samples/video/with-gps.mov", {320, 568}},               // turned 90°
        {"samples/livephoto/IMG_0728.MOV", {1080, 1440}},         // turned 90°
        {"samples/video/Sony ILCE-7M3 (A7M3).mts", {1920, 1080}}, // AVCHD without key frames
    };
    for (const auto& c : cases) {
        const QImage frame = ImageAnalyzer::image(itemAt(sample(c.file), MediaKind::video), 0, Decode::full);
        EXPECT_EQ(frame.size(), c.shown) << c.file;
        EXPECT_EQ(ImageAnalyzer::videoFrame(sample(c.file), 320).size(),
                  c.shown.scaled(320, 320, Qt::KeepAspectRatio))
            << c.file;
    }
}

// An item marked cloud-only whose file is here by now is read like any file; a size of 0 means the
// whole picture.
TEST(ImageAccess, ItemsReadTheirPrimaryFile) {
    TempFolder folder;
    const QString path = Fixtures::writeJpeg(folder.file("a.jpg"), Fixtures::quadrants(QSize(900, 600)));
    MediaItem item = itemAt(Fixtures::url(path), MediaKind::photo);
    item.companions = {Fixtures::url(folder.write("a.xmp", "<x/>"))};
    item.isCloudOnly = true;
    EXPECT_EQ(ImageAnalyzer::image(item, 300, Decode::fast).size(), QSize(300, 200));
    EXPECT_EQ(ImageAnalyzer::image(item, 0, Decode::full).size(), QSize(900, 600));
}

// A photo-library item comes from the library even when it is marked cloud-only, at the size asked
// for (0 passes through as the full size).
TEST(ImageAccess, LibraryItemsComeFromTheLibrary) {
    TestPhotoLibrary test;
    const QString jpeg =
        GeneratedMedia::writeJpeg(test.scratch("in") + QStringLiteral("/IMG_0001.JPG"), QSize(800, 600));
    const QString id = test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
    MediaItem item = itemAt(QUrl(QStringLiteral("photos-asset://") + id), MediaKind::photo);
    item.photosID = id;
    item.isCloudOnly = true;
    EXPECT_EQ(ImageAnalyzer::image(item, 360, Decode::fast).size(), QSize(360, 270));
    EXPECT_EQ(ImageAnalyzer::image(item, 0, Decode::full).size(), QSize(800, 600));
    item.photosID = QStringLiteral("no such asset");
    EXPECT_TRUE(ImageAnalyzer::image(item, 360, Decode::full).isNull());
}

// HEIC files carry their preview as a thumbnail image; the same half-size rule applies.
TEST(ImageAccess, HeicThumbnailsServeSmallRequests) {
    // Canon's camera codes its 320 × 214 preview in a 320 × 320 frame: only the declared size is shown.
    const QUrl canon = sample("samples/heic/Canon.HIF");
    if (QFileInfo::exists(canon.toLocalFile())) {
        EXPECT_EQ(ImageAnalyzer::thumbnail(canon, 400, Decode::fast).size(), QSize(320, 214));
    }

    TempFolder folder;
    const QString heic = GeneratedMedia::writeHeic(folder.file("IMG_0001.HEIC"), QSize(1024, 768), 256);
    if (heic.isEmpty()) GTEST_SKIP() << "heif-enc could not make a HEIC";
    const QUrl url = Fixtures::url(heic);
    EXPECT_EQ(ImageAnalyzer::thumbnail(url, 400, Decode::fast).size(), QSize(256, 192));
    EXPECT_EQ(ImageAnalyzer::thumbnail(url, 600, Decode::fast).size(), QSize(600, 450));
    EXPECT_EQ(ImageAnalyzer::thumbnail(url, 400, Decode::full).size(), QSize(400, 300));
    EXPECT_EQ(ImageAnalyzer::fullImage(url).size(), QSize(1024, 768));
}

// The content decides HEIF, whatever the name says: phones and exports save HEIF under ".jpg" too.
TEST(ImageAccess, HeifContentDecodesUnderAnyName) {
    TempFolder folder;
    const QString heic = GeneratedMedia::writeHeic(folder.file("IMG_0002.heic"), QSize(1024, 768), 256);
    if (heic.isEmpty()) GTEST_SKIP() << "heif-enc could not make a HEIC";
    const QString named = folder.file("IMG_0002.JPG");
    ASSERT_TRUE(QFile::rename(heic, named));
    const QUrl url = Fixtures::url(named);
    EXPECT_EQ(ImageAnalyzer::thumbnail(url, 400, Decode::fast).size(), QSize(256, 192));
    EXPECT_EQ(ImageAnalyzer::thumbnail(url, 400, Decode::full).size(), QSize(400, 300));
    EXPECT_EQ(ImageAnalyzer::fullImage(url).size(), QSize(1024, 768));
}

namespace {

QString profileDescription(const QString& path) {
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
                   {QStringLiteral("-s3"), QStringLiteral("-ProfileDescription"), path});
    if (!exiftool.waitForFinished(60000) || exiftool.exitCode() != 0) return {};
    return QString::fromUtf8(exiftool.readAllStandardOutput()).trimmed();
}

} // namespace

// A preview made as the catalog makes its previews (the working picture, reduced to 400 pixels,
// written as JPEG) carries the photo's colour profile, so a colour-managed viewer (a browser
// showing a drive's index page) shows a wide-gamut photo's colours as they are.
TEST(ImageAccess, PreviewsKeepTheEmbeddedColourProfile) {
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    TempFolder folder;
    for (const char* file : {"samples/jpeg/vivo_X90_exif.jpg", "samples/jpeg/sunrise.jpg",
                             "samples/jpeg/IMG_20180725_163423.jpg"}) {
        SCOPED_TRACE(file);
        const QString original = sharedPath(QString::fromUtf8(file));
        if (!QFileInfo::exists(original))
            GTEST_SKIP() << "the shared camera samples are not beside this checkout";
        const QString expected = profileDescription(original);
        ASSERT_FALSE(expected.isEmpty());
        for (const Decode decode : {Decode::fast, Decode::full}) {
            const QImage working = ImageAnalyzer::image(itemAt(sample(file), MediaKind::photo), 1600, decode);
            ASSERT_FALSE(working.isNull());
            const QString preview = folder.file(QStringLiteral("preview.jpg"));
            ASSERT_TRUE(JpegWriter::write(ImageAnalyzer::scaled(working, 400), QUrl::fromLocalFile(preview)));
            EXPECT_EQ(profileDescription(preview), expected);
        }
    }
}
