// The direct JPEG path gives Qt's reader's pixels exactly, and leaves what it does not cover to Qt.
#include "platform/codecs/JpegDecoder.h"
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/StillDecoders.h"

#include "support/Fifos.h"
#include "support/PeakMemory.h"
#include "support/SharedFiles.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <malloc.h>
#include <signal.h>

namespace {

// Shapes, grain and a stripe of text: nothing symmetric, so a wrong turn or mirror shows.
QImage scene(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    image.fill(QColor(40, 90, 160));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(
            QColor::fromHsv(random.bounded(360), 60 + random.bounded(180), 80 + random.bounded(170)));
        painter.drawEllipse(random.bounded(size.width()), random.bounded(size.height()),
                            20 + random.bounded(size.width() / 3), 20 + random.bounded(size.height() / 3));
    }
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 10, size.width() / 2, 40), Qt::AlignLeft, QStringLiteral("Harbour 42"));
    painter.end();
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 2)
            image.setPixel(x, y, image.pixel(x, y) ^ 0x00070307);
    return image;
}

QString writeJpeg(const QString& path, const QImage& image, int orientation = 1) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image));
    if (orientation != 1) {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        file->readMetadata();
        Exiv2::ExifData exif = file->exifData();
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        file->setExifData(exif);
        file->writeMetadata();
    }
    return path;
}

// What Qt's reader gives for the picture fitted into `box`.
QImage qtReads(const QString& path, QSize box) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const bool sideways = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = sideways ? reader.size().transposed() : reader.size();
    const QSize target = ImageFit::within(shown, box);
    if (target != shown) reader.setScaledSize(sideways ? target.transposed() : target);
    return reader.read();
}

QImage decodes(const QString& path, QSize box) {
    const auto opened = StillDecoders::open(path);
    return opened ? StillDecoders::decode(path, *opened, box) : QImage();
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

enum class Padding { none, plausible };

// A small JPEG whose frame header claims `size`: a few hundred bytes that libjpeg takes for a
// picture of that size cut short, and fills in. Padded after its end with as many bytes as a real
// file of that size would at least hold, it passes for one.
QString claiming(const QString& path, QSize size, bool progressive, Padding padding = Padding::plausible,
                 bool grey = false) {
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    const QImage picture = scene(QSize(16, 16));
    EXPECT_TRUE(writer.write(grey ? picture.convertToFormat(QImage::Format_Grayscale8) : picture));
    QByteArray bytes = encoded.data();
    const qsizetype frame =
        bytes.indexOf(progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2));
    EXPECT_GT(frame, 0);
    bytes[frame + 5] = char(size.height() >> 8);
    bytes[frame + 6] = char(size.height() & 0xFF);
    bytes[frame + 7] = char(size.width() >> 8);
    bytes[frame + 8] = char(size.width() & 0xFF);
    if (padding == Padding::plausible)
        bytes.append(QByteArray(qsizetype(size.width()) * size.height() / 400, '\0'));
    return writeBytes(path, bytes);
}

// Sets Qt's allocation limit for one test and puts the earlier one back.
class AllocationLimit {
public:
    explicit AllocationLimit(int mib) : earlier_(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(mib);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(earlier_); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    int earlier_;
};

// Bytes the process holds from malloc, in the heaps and in mappings of their own.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(JpegDecoder, GivesQtsPixelsAtEverySizeAndOrientation) {
    QTemporaryDir folder;
    const QImage picture = scene(QSize(1203, 803));
    const QSize boxes[] = {QSize(),         QSize(1600, 1600), QSize(768, 768),
                           QSize(400, 400), QSize(150, 150),   QSize(33, 33)};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path =
            writeJpeg(folder.filePath(QStringLiteral("o%1.jpg").arg(orientation)), picture, orientation);
        for (const QSize& box : boxes) {
            const QImage expected = qtReads(path, box);
            ASSERT_FALSE(expected.isNull());
            const QImage decoded = decodes(path, box);
            EXPECT_EQ(decoded.size(), expected.size()) << orientation << " " << box.width();
            EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB32) ==
                        expected.convertToFormat(QImage::Format_RGB32))
                << "orientation " << orientation << ", box " << box.width();
        }
    }
}

TEST(JpegDecoder, KeepsTheDctScaledPictureUpright) {
    QTemporaryDir folder;
    // Stored 1203 × 803 on its side: shown 803 × 1203.
    const QString path = writeJpeg(folder.filePath(QStringLiteral("side.jpg")), scene(QSize(1203, 803)), 6);
    const auto opened = StillDecoders::open(path);
    ASSERT_TRUE(opened);
    const StillDecoders::Decoded decoded = StillDecoders::decodeKeeping(path, *opened, QSize(300, 300));
    EXPECT_EQ(decoded.picture.size(), QSize(200, 300));
    // 1203 / 300 = 4.01: two eighths is the smallest scale that still covers the target, upright.
    EXPECT_EQ(decoded.beforeReduction.size(), QSize(201, 301));
}

TEST(JpegDecoder, ScaleIsTheLargestReductionThatCoversTheTarget) {
    struct Case {
        QSize stored, target;
        int eighths;
    };
    const Case cases[] = {
        {{6000, 4000}, {768, 512}, 2}, {{6000, 4000}, {1600, 1067}, 3},
        {{6000, 4000}, {750, 500}, 1}, {{6000, 4000}, {751, 501}, 2},
        {{4032, 3024}, {768, 576}, 2}, {{800, 600}, {800, 600}, 8},
        {{800, 600}, {700, 525}, 7},   {{800, 600}, {}, 8},
        {{800, 600}, {699, 524}, 7},   {{8000, 100}, {768, 10}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpegDecoder::scaleEighths(c.stored, c.target), c.eighths)
            << c.stored.width() << "x" << c.stored.height() << " -> " << c.target.width();
}

TEST(JpegDecoder, LeavesGreyAndDamagedFilesToQt) {
    QTemporaryDir folder;
    const QString grey = folder.filePath(QStringLiteral("grey.jpg"));
    QImageWriter(grey, "jpeg").write(scene(QSize(320, 200)).convertToFormat(QImage::Format_Grayscale8));
    EXPECT_FALSE(JpegDecoder::decode(grey, QSize(160, 100), QImageIOHandler::TransformationNone));
    EXPECT_TRUE(decodes(grey, QSize(160, 160)) == qtReads(grey, QSize(160, 160)));

    // Cut off halfway: libjpeg fills the rest and warns, as it does under Qt's reader.
    const QString whole = writeJpeg(folder.filePath(QStringLiteral("whole.jpg")), scene(QSize(640, 480)));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QString cut = folder.filePath(QStringLiteral("cut.jpg"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();
    const QImage expected = qtReads(cut, QSize(320, 320));
    EXPECT_TRUE(decodes(cut, QSize(320, 320)).convertToFormat(QImage::Format_RGB32) ==
                expected.convertToFormat(QImage::Format_RGB32));

    // Only a header: nothing to decode, here or in Qt.
    const QString header = folder.filePath(QStringLiteral("header.jpg"));
    QFile stub(header);
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(bytes.left(200));
    stub.close();
    EXPECT_FALSE(JpegDecoder::decode(header, QSize(), QImageIOHandler::TransformationNone));
}

// The same limit as Qt's reader on the decoded picture (four bytes a pixel against
// QImageReader::allocationLimit()), and the same limit on libjpeg's own memory, which a
// progressive file claiming a huge picture would otherwise take whatever the size asked for.
TEST(JpegDecoder, RefusesWhatQtsAllocationLimitRefusesAndBoundsLibjpegsOwnMemory) {
    QTemporaryDir folder;
    // Opening a file sets the program's own limit once; the test's limit then stands.
    ASSERT_TRUE(
        StillDecoders::open(writeJpeg(folder.filePath(QStringLiteral("any.jpg")), scene(QSize(64, 48)))));
    const AllocationLimit limit(16); // 4 Mi pixels
    struct Case {
        const char* what;
        QSize claimed;
        bool progressive;
        QSize box;
        bool decoded;
    };
    const Case cases[] = {
        {"at the limit", {2048, 2048}, false, {}, true},
        {"one column over", {2049, 2048}, false, {}, false},
        {"over, but reduced to a quarter while decoding", {2049, 2048}, false, {600, 600}, true},
        {"progressive, within libjpeg's bound", {1024, 1024}, true, {300, 300}, true},
        {"progressive, its coefficients over the bound", {4000, 4000}, true, {500, 500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = claiming(folder.filePath(QStringLiteral("claim.jpg")), c.claimed, c.progressive);
        const auto direct = JpegDecoder::decode(path, ImageFit::within(c.claimed, c.box),
                                                QImageIOHandler::TransformationNone);
        ASSERT_TRUE(direct);
        EXPECT_EQ(!direct->picture.isNull(), c.decoded);
        const QImage picture = decodes(path, c.box);
        EXPECT_EQ(!picture.isNull(), c.decoded);
        // Qt's reader draws the same line on the decoded picture; it has none inside libjpeg.
        if (!c.progressive) {
            EXPECT_TRUE(picture.convertToFormat(QImage::Format_RGB32) ==
                        qtReads(path, c.box).convertToFormat(QImage::Format_RGB32));
        }
    }
}

// libjpeg can fail after the picture is made: a second frame header after the scan is found only
// when the decode is finished. The picture is then released like any other, and Qt's reader has
// the last word.
TEST(JpegDecoder, AFailureAfterDecodingStartedReleasesThePicture) {
    QTemporaryDir folder;
    QByteArray bytes =
        bytesOf(writeJpeg(folder.filePath(QStringLiteral("whole.jpg")), scene(QSize(1000, 1000))));
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    const int frameLength = (uchar(bytes[frame + 2]) << 8) | uchar(bytes[frame + 3]);
    ASSERT_TRUE(bytes.endsWith(QByteArray("\xFF\xD9", 2)));
    bytes.insert(bytes.size() - 2, bytes.mid(frame, frameLength + 2));
    const QString path = writeBytes(folder.filePath(QStringLiteral("two frames.jpg")), bytes);

    EXPECT_FALSE(JpegDecoder::decode(path, QSize(), QImageIOHandler::TransformationNone));
    const size_t before = heapInUse();
    for (int i = 0; i < 8; ++i)
        JpegDecoder::decode(path, QSize(), QImageIOHandler::TransformationNone);
    // Each lost picture would hold 4 MB.
    EXPECT_LT(heapInUse(), before + 4'000'000);
    EXPECT_TRUE(decodes(path, QSize()) == qtReads(path, QSize()));
}

// A damaged stream gives Qt's pixels, also when the file's bytes arrive in small pieces (a pipe
// here; a network or FUSE file system does the same).
TEST(JpegDecoder, ADamagedStreamGivesQtsPixelsHoweverItsBytesArrive) {
    QTemporaryDir folder;
    const QByteArray whole =
        bytesOf(writeJpeg(folder.filePath(QStringLiteral("whole.jpg")), scene(QSize(1203, 803))));
    ASSERT_GT(whole.size(), 100'000);
    struct Damage {
        const char* what;
        qsizetype at;
        QByteArray bytes;
    };
    const Damage damages[] = {
        {"a stray marker early", 20'000, QByteArray("\xFF\xD3", 2)},
        {"a stray marker near the first 64 KiB", 65'530, QByteArray("\xFF\xD5", 2)},
        {"a stray marker late", 90'001, QByteArray("\xFF\xC8", 2)},
        {"garbled bytes", 40'000, QByteArray(24, '\xA7')},
        {"ones", 70'000, QByteArray(40, '\xFE')},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        QByteArray bytes = whole;
        bytes.replace(d.at, d.bytes.size(), d.bytes);
        const QString path = writeBytes(folder.filePath(QStringLiteral("damaged.jpg")), bytes);
        // Decoded here, or left to Qt's reader when libjpeg gives up: Qt's pixels either way.
        const auto decoded = JpegDecoder::decode(path, QSize(), QImageIOHandler::TransformationNone);
        const QImage expected = qtReads(path, QSize()).convertToFormat(QImage::Format_RGB32);
        if (decoded) {
            EXPECT_TRUE(decoded->picture == expected);
        }
        EXPECT_TRUE(decodes(path, QSize()).convertToFormat(QImage::Format_RGB32) == expected);

        const QString pipe = makeFifo(folder.filePath(QStringLiteral("pipe.jpg")));
        std::thread writer([&] {
            // The decoder may close the pipe before reading its end: the write then fails with
            // EPIPE instead of ending the process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            QFile out(pipe);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
            for (qsizetype at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece % 97 + 13)
                if (out.write(bytes.constData() + at, std::min(piece, bytes.size() - at)) < 0) return;
        });
        const auto piecewise = JpegDecoder::decode(pipe, QSize(), QImageIOHandler::TransformationNone);
        writer.join();
        QFile::remove(pipe);
        ASSERT_EQ(piecewise.has_value(), decoded.has_value());
        if (decoded) {
            EXPECT_TRUE(piecewise->picture == decoded->picture);
        }
    }
}

// A few hundred bytes that declare a huge picture are refused before anything is allocated for it,
// at any size asked for and grey ones too (Qt's reader, which gets those, has no bound of its own);
// a real file of one flat colour at the lowest quality, the smallest a picture's bytes come, is
// decoded.
TEST(JpegDecoder, AFileFarTooSmallForThePictureItDeclaresIsRefusedCheaply) {
    if (!resetPeakResident() || !peakResident()) GTEST_SKIP() << "the kernel does not let the peak be reset";
    QTemporaryDir folder;
    ASSERT_TRUE(
        StillDecoders::open(writeJpeg(folder.filePath(QStringLiteral("any.jpg")), scene(QSize(64, 48)))));
    const AllocationLimit limit(1024); // the program's own
    struct Case {
        const char* what;
        QSize claimed;
        bool progressive;
        bool grey;
        QSize box;
    };
    const Case cases[] = {
        {"progressive, whole", {6000, 6000}, true, false, {}},
        {"progressive, for a 400-pixel box", {12000, 9000}, true, false, {400, 400}},
        {"baseline, for a 400-pixel box", {40000, 40000}, false, false, {400, 400}},
        {"grey progressive, for a 400-pixel box", {12000, 9000}, true, true, {400, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = claiming(folder.filePath(QStringLiteral("claim.jpg")), c.claimed, c.progressive,
                                      Padding::none, c.grey);
        ASSERT_LT(QFileInfo(path).size(), 2000);
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = *peakResident();
        const auto direct = JpegDecoder::decode(path, ImageFit::within(c.claimed, c.box),
                                                QImageIOHandler::TransformationNone);
        ASSERT_TRUE(direct);
        EXPECT_TRUE(direct->picture.isNull());
        EXPECT_TRUE(decodes(path, c.box).isNull());
        EXPECT_LT(*peakResident() - before, 32ll * 1024 * 1024);
    }

    QImage flat(6000, 4000, QImage::Format_RGB32);
    flat.fill(QColor(128, 128, 128));
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "flat, progressive" : "flat, baseline");
        const QString path = folder.filePath(QStringLiteral("flat.jpg"));
        QImageWriter writer(path, "jpeg");
        writer.setQuality(1);
        writer.setOptimizedWrite(true);
        writer.setProgressiveScanWrite(progressive);
        ASSERT_TRUE(writer.write(flat));
        EXPECT_TRUE(JpegDecoder::plausibleSize(flat.size(), QFileInfo(path).size()));
        EXPECT_EQ(decodes(path, QSize(400, 400)).size(), ImageFit::within(flat.size(), QSize(400, 400)));
    }
}

// The embedded ICC profile comes through as the picture's colour space, as Qt's reader gives it: a
// wide-gamut phone photo stays Display P3.
TEST(JpegDecoder, KeepsTheEmbeddedColourProfileAsQtsReaderDoes) {
    const QString folder = sharedPath(QStringLiteral("samples/jpeg"));
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    if (files.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    int profiles = 0;
    for (const QFileInfo& file : files) {
        SCOPED_TRACE(file.fileName().toStdString());
        for (const QSize box : {QSize(400, 400), QSize()}) {
            const QImage expected = qtReads(file.filePath(), box);
            const QImage picture = decodes(file.filePath(), box);
            if (expected.isNull()) continue;
            EXPECT_EQ(picture.colorSpace(), expected.colorSpace());
            if (expected.colorSpace().isValid() && box.isValid()) ++profiles;
        }
    }
    EXPECT_GE(profiles, 3);
    const QImage p3 = decodes(folder + QStringLiteral("/vivo_X90_exif.jpg"), QSize(400, 400));
    EXPECT_EQ(p3.colorSpace().description(), QStringLiteral("Display P3"));
}

// The camera's embedded thumbnail is read by Qt's reader at whatever size it declares: one of a few
// hundred bytes claiming a huge picture is not decoded, and a real one still is.
TEST(JpegDecoder, AnEmbeddedThumbnailFarTooSmallForItsPictureIsNotDecoded) {
    if (!resetPeakResident() || !peakResident()) GTEST_SKIP() << "the kernel does not let the peak be reset";
    QTemporaryDir folder;
    const AllocationLimit limit(1024); // the program's own
    const QString claim =
        claiming(folder.filePath(QStringLiteral("claim.jpg")), QSize(12000, 9000), true, Padding::none);
    QBuffer real;
    real.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&real, "jpeg").write(scene(QSize(160, 120))));
    for (const bool hostile : {true, false}) {
        SCOPED_TRACE(hostile ? "a huge claim" : "a real thumbnail");
        const QByteArray thumbnail = hostile ? bytesOf(claim) : real.data();
        const QString path = writeJpeg(folder.filePath(QStringLiteral("photo.jpg")), scene(QSize(640, 480)));
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        file->readMetadata();
        Exiv2::ExifData exif = file->exifData();
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()),
                                                long(thumbnail.size()));
        file->setExifData(exif);
        file->writeMetadata();
        const auto opened = StillDecoders::open(path);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = *peakResident();
        const QImage preview = StillDecoders::preview(path, *opened);
        EXPECT_EQ(preview.isNull(), hostile);
        EXPECT_LT(*peakResident() - before, 32ll * 1024 * 1024);
    }
}
