// The video shrinker on clips made here: what is kept, skipped or reported, what a copy carries
// over from its video (checked with ffprobe), and that no failed or cancelled copy stays behind.
#include "cull/VideoShrinker.h"

#include "ShrinkClips.h"

#include "core/Url.h"
#include "platform/codecs/MediaCodecs.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStamp.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

extern "C" {
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace {

using namespace ShrinkClips;

// Runs a program and returns what it wrote to standard output. A missing program, a run of over a
// minute and a failing exit code all give the same empty result, so callers cannot tell them
// apart.
QByteArray output(const QString& program, const QStringList& arguments) {
    if (QStandardPaths::findExecutable(program).isEmpty()) return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

// When ffprobe fails, the empty output parses to an empty object, so a broken file shows up as
// missing streams or tags in the checks that follow.
QJsonObject probe(const QString& path) {
    return QJsonDocument::fromJson(output(QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json",
                                                                      "-show_format", "-show_streams", path}))
        .object();
}

// Copies `source` to `target` with a display matrix that turns the video a quarter turn, which
// Debian's ffmpeg tool cannot set.
bool remuxTurned(const QString& source, const QString& target) {
    // The stream details are read before any output stream is made, since the codec parameters
    // copied below come from them.
    const MediaCodecs::Format input = MediaCodecs::openVideo(source);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0) return false;
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mov", nullptr) < 0) return false;
    // Freeing an output context does not close its file, so the deleter closes that first. It also
    // runs on the early returns, where the file may not have been opened; closing a null handle
    // does nothing.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(made, [](AVFormatContext* f) {
        avio_closep(&f->pb);
        avformat_free_context(f);
    });
    // Carries over the container's tags, which the test later expects to find in the shrunk copy
    // as well.
    av_dict_copy(&out->metadata, input->metadata, 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
        // A zero tag lets the muxer choose one that suits the output container instead of
        // insisting on the one from the input.
        stream->codecpar->codec_tag = 0;
        // This is a request; writing the header may replace it with a time base of the muxer's
        // choice, which is why the packets are rescaled later.
        stream->time_base = input->streams[i]->time_base;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // The display matrix is three by three 32-bit integers. The rotation call fills in all
        // nine, so the new memory needs no clearing.
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(matrix, 90);
    }
    AVDictionary* options = nullptr;
    // Makes the muxer store the tags as named keys, so they are not limited to those it has a
    // dedicated place for.
    av_dict_set(&options, "movflags", "use_metadata_tags", 0);
    // The order matters: the header goes into the file that the first call opens, and is not tried
    // when opening fails.
    const bool ready = avio_open(&out->pb, QFile::encodeName(target).constData(), AVIO_FLAG_WRITE) >= 0 &&
                       avformat_write_header(out.get(), &options) >= 0;
    // The muxer hands back the options it did not use, so the dictionary is freed here, ahead of
    // the return, on success and failure alike.
    av_dict_free(&options);
    if (!ready) return false;
    MediaCodecs::Packet packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        // The output streams were made one for one in input order, so the same index fits both
        // sides. The timestamps change units: 1 in a base of 1/25 becomes 512 in a base of
        // 1/12800, the same moment.
        av_packet_rescale_ts(packet.get(), stream->time_base, out->streams[packet->stream_index]->time_base);
        // The muxer takes over the packet's data and leaves the packet blank, so it can be filled
        // again without being released here.
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0) return false;
    }
    // The trailer writes the movie's index, without which the file cannot be played. It has to
    // come before the deleter closes the file.
    return av_write_trailer(out.get()) >= 0;
}

// Every progress report, from whichever thread it came.
struct Reports {
    // Guards both containers below while reports arrive.
    std::mutex mutex;
    // A set, because one export reports many times and the tests ask only which items reported.
    std::set<qint64> positions;
    std::vector<double> fractions;

    VideoShrinker::Progress callback() {
        // The callback holds a pointer to this object, so the object must stay in place until the
        // shrinker has returned.
        return [this](qint64 position, double fraction) {
            const std::lock_guard lock(mutex);
            positions.insert(position);
            fractions.push_back(fraction);
        };
    }
};

} // namespace

TEST(VideoShrinker, KeptCopiesCarryTheVideosPictureSoundMetadataAndTimes) {
    SKIP_WITHOUT_FFMPEG();
    TempFolder folder;
    const QString plain = folder.file("plain.mov");
    // The tags set here pass through the remux into the phone clip, and the later comparison reads
    // them from there, not from these literals.
    ASSERT_TRUE(ffmpeg(pattern + tone +
                       QStringList{"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-c:a", "aac",
                                   "-metadata", "creation_time=2021-05-06T07:08:09.000000Z", "-metadata",
                                   "location=+48.8584+002.2945/", "-metadata", "make=Brindlow", "-metadata",
                                   "model=Test Cam", plain}));
    const QString phone = folder.file("phone.clip.mov"); // the stem keeps its inner dot
    ASSERT_TRUE(remuxTurned(plain, phone));
    // Leaves just the two source clips in the folder, so the listing after the run can be compared
    // exactly.
    ASSERT_TRUE(FileOps::removeFile(plain));
    // Vorbis has no place in a QuickTime movie, so its sound must be re-encoded.
    const QString webm = folder.file("web.mkv");
    ASSERT_TRUE(ffmpeg(pattern + tone + QStringList{"-c:v", "ffv1", "-c:a", "libvorbis", webm}));
    // Sets the modification time alone, down to the nanosecond, so a copy that kept only whole
    // seconds or milliseconds would be noticed.
    ASSERT_EQ(0, QProcess::execute("touch", {"-m", "-d", "2020-01-02 03:04:05.123456789", phone}));
    // Sets the access time alone and leaves the modification time from the line above. The text
    // names no zone, so it is local time, as is the value it is compared with later.
    ASSERT_EQ(0, QProcess::execute("touch", {"-a", "-d", "2020-02-03 04:05:06.5", phone}));

    MediaItem photo = video(phone);
    photo.kind = MediaKind::photo;
    MediaItem library = video(webm);
    library.photosID = QStringLiteral("ABC/L0/001");
    // The photo and the library item share their paths with the two real videos, so what passes
    // them over is their kind or their `photosID`, not their file. They sit at positions 0 and 2.
    const std::vector<MediaItem> items = {photo, video(phone), library, video(webm)};
    Reports reports;
    const VideoShrinker::Outcome outcome =
        VideoShrinker::shrink(items, reports.callback(), [] { return false; });

    ASSERT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('\n').toStdString();
    EXPECT_EQ(outcome.done, 2);
    EXPECT_EQ(outcome.skipped, 0);
    const QString phoneCopy = folder.file("phone.clip (HEVC).mov");
    const QString webCopy = folder.file("web (HEVC).mov");
    ASSERT_EQ(outcome.outputs, (std::vector<QUrl>{Url::fromPath(phoneCopy), Url::fromPath(webCopy)}));
    // The saving is the recorded sizes of both sources less the sizes of both copies on disk.
    EXPECT_EQ(outcome.savedBytes, items[1].fileSize + items[3].fileSize - QFileInfo(phoneCopy).size() -
                                      QFileInfo(webCopy).size());
    // An exact list, so a leftover temporary file fails the test too, hidden ones included.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"phone.clip.mov", "web.mkv",
                                                             "phone.clip (HEVC).mov", "web (HEVC).mov"}));
    // The access time the video had before the shrinker read it, checked before a read of the copy
    // moves the copy's own.
    EXPECT_EQ(QFileInfo(phoneCopy).lastRead(),
              QDateTime::fromString("2020-02-03T04:05:06.500", Qt::ISODateWithMs));
    EXPECT_EQ(FileStamp::read(phoneCopy)->seconds, FileStamp::read(phone)->seconds);
    EXPECT_EQ(FileStamp::read(phoneCopy)->nanoseconds, 123456789);
    // Positions are those in the list given, with gaps where items were passed over.
    EXPECT_EQ(reports.positions, (std::set<qint64>{1, 3}));
    for (double fraction : reports.fractions)
        EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;

    const QJsonObject source = probe(phone);
    const QJsonObject copy = probe(phoneCopy);
    const QJsonArray streams = copy.value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject picture = streams[0].toObject();
    EXPECT_EQ(picture.value("codec_name").toString(), "hevc");
    // This is the tag `isAlreadyHEVC` looks for, so a finished copy offered to the shrinker again
    // would be skipped.
    EXPECT_EQ(picture.value("codec_tag_string").toString(), "hvc1");
    const auto rotation = [](const QJsonObject& stream) {
        return stream.value("side_data_list").toArray()[0].toObject().value("rotation").toInt();
    };
    // Without this the next check could pass for nothing, since a stream that has no rotation
    // reads as 0 on both sides.
    EXPECT_NE(rotation(source.value("streams").toArray()[0].toObject()), 0);
    EXPECT_EQ(rotation(picture), rotation(source.value("streams").toArray()[0].toObject()));
    EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "aac");
    const QJsonObject tags = copy.value("format").toObject().value("tags").toObject();
    const QJsonObject sourceTags = source.value("format").toObject().value("tags").toObject();
    for (const char* key : {"creation_time", "location", "make", "model"}) {
        // Makes sure the source has the tag at all; two missing tags would compare as equal empty
        // strings.
        EXPECT_FALSE(sourceTags.value(key).toString().isEmpty()) << key;
        EXPECT_EQ(tags.value(key).toString(), sourceTags.value(key).toString()) << key;
    }

    const QJsonArray webStreams = probe(webCopy).value("streams").toArray();
    ASSERT_EQ(webStreams.size(), 2);
    EXPECT_EQ(webStreams[0].toObject().value("codec_tag_string").toString(), "hvc1");
    EXPECT_EQ(webStreams[1].toObject().value("codec_name").toString(), "aac");
    // Checks that the re-encoded sound kept its full second and was not cut at the end. ffprobe
    // gives durations as text, hence the two conversions.
    EXPECT_NEAR(webStreams[1].toObject().value("duration").toString().toDouble(), 1.0, 0.05);
}

// 'hvc1' is never exported; 'hev1' is, and its copy is dropped when not smaller than the size the
// scan recorded; a file that is no video is an error line. Nothing new remains in the folder.
TEST(VideoShrinker, SkipsHvc1DropsCopiesNotSmallerAndReportsUnreadableFiles) {
    SKIP_WITHOUT_FFMPEG();
    TempFolder folder;
    const QString hvc1 = folder.file("tagged.mov");
    const QString hev1 = folder.file("other tag.mov");
    ASSERT_TRUE(ffmpeg(pattern + hevc + QStringList{"-tag:v", "hvc1", hvc1}));
    ASSERT_TRUE(ffmpeg(pattern + hevc + QStringList{hev1}));
    const QString junk = folder.write("junk.mov", QByteArray(4096, 'x'));
    // A sound file that opens well but has no picture, as opposed to the junk that cannot be
    // opened as media.
    const QString sound = folder.file("sound.m4a");
    ASSERT_TRUE(ffmpeg(tone + QStringList{"-c:a", "aac", sound}));

    const struct {
        QString path;
        bool hvc1;
    } cases[] = {
        {hvc1, true}, {hev1, false}, {junk, false}, {sound, false}, {folder.file("missing.mov"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(VideoShrinker::isAlreadyHEVC(Url::fromPath(c.path)), c.hvc1) << c.path.toStdString();

    const auto before = namesIn(folder.path());
    // Given a name unlike its file's, to show that the error line uses the item's name.
    MediaItem named = video(junk);
    named.name = QStringLiteral("Holiday");
    Reports reports;
    // A recorded size of 1 byte is one that no copy can beat, so the hev1 clip is exported in full
    // and its copy then dropped.
    const VideoShrinker::Outcome outcome = VideoShrinker::shrink(
        {video(hvc1), video(hev1, 1), named, video(sound)}, reports.callback(), [] { return false; });
    EXPECT_EQ(outcome.done, 0);
    // One is the hvc1 clip, passed over without an export, the other the hev1 clip whose copy was
    // not smaller.
    EXPECT_EQ(outcome.skipped, 2);
    EXPECT_EQ(outcome.savedBytes, 0);
    EXPECT_TRUE(outcome.outputs.empty());
    EXPECT_EQ(outcome.errors, (QStringList{"Holiday: this video can't be converted",
                                           "sound.m4a: this video can't be converted"}));
    // Position 1 is the hev1 clip, the one export that got under way; the others ended before any
    // progress.
    EXPECT_EQ(reports.positions, std::set<qint64>{1});
    EXPECT_EQ(namesIn(folder.path()), before);
}

// Needs no ffmpeg, since neither list holds anything to export and the file is not even a real
// video.
TEST(VideoShrinker, NothingToShrinkCallsNothingAndWritesNothing) {
    TempFolder folder;
    const QString file = folder.write("a.mov", QByteArray(100, 'x'));
    MediaItem photo = video(file);
    photo.kind = MediaKind::photo;
    MediaItem library = video(file);
    library.photosID = QStringLiteral("ABC/L0/001");
    for (const std::vector<MediaItem>& items :
         {std::vector<MediaItem>{}, std::vector<MediaItem>{photo, library}}) {
        std::atomic<int> calls = 0;
        // Both callbacks raise the same counter, so even a question about cancelling counts as a
        // call. The counter is atomic because reports may come from another thread.
        const VideoShrinker::Outcome outcome = VideoShrinker::shrink(
            items, [&](qint64, double) { ++calls; }, [&] { return ++calls, false; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(outcome.done + outcome.skipped + outcome.savedBytes, 0);
        EXPECT_TRUE(outcome.outputs.empty() && outcome.errors.isEmpty());
    }
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"a.mov"});
}

// A copy whose name is taken, before the run or at the very moment the copy is renamed into place,
// takes the next free name and leaves the other file alone.
TEST(VideoShrinker, TakenNamesAreNeverReplaced) {
    SKIP_WITHOUT_FFMPEG();
    TempFolder folder;
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(writeLossless(clip));
    const QString earlier = folder.write("clip (HEVC).mov", "earlier run");
    // Not written yet: the hook below creates it at the moment the shrinker is about to rename its
    // copy to this name.
    const QString racer = folder.file("clip (HEVC) (2).mov");
    // The first name is taken from the start, so the shrinker tries "(2)", finds it taken during
    // the rename and must move on to "(3)".
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (target == racer && !FileOps::exists(racer))
            folder.write("clip (HEVC) (2).mov", "another program");
    }});
    const VideoShrinker::Outcome outcome = VideoShrinker::shrink({video(clip)}, {}, [] { return false; });
    // The hook refers to local variables, so it is removed before they go, and ahead of the first
    // assertion that could leave the test early.
    FileOps::setInterferenceForTesting({});

    ASSERT_EQ(outcome.done, 1) << outcome.errors.join('\n').toStdString();
    EXPECT_EQ(outcome.outputs, std::vector<QUrl>{Url::fromPath(folder.file("clip (HEVC) (3).mov"))});
    QFile first(earlier), second(racer);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "earlier run");
    EXPECT_EQ(second.readAll(), "another program");
    // The clip, the two files that held the names and the new copy; a fifth would be a leftover
    // partial copy.
    EXPECT_EQ(namesIn(folder.path()).size(), 4u);
}

// Cancelled as the first of three exports starts: it stops, records nothing, leaves no partial or
// finished copy, and the other two never start.
TEST(VideoShrinker, CancellingStopsTheRunningExportAndLeavesNoFile) {
    SKIP_WITHOUT_FFMPEG();
    TempFolder folder;
    std::vector<MediaItem> items;
    for (const char* name : {"one.mov", "two.mov", "three.mov"}) {
        const QString path = folder.file(name);
        // Ten seconds instead of one gives the export enough frames to be still running when the
        // cancel arrives.
        ASSERT_TRUE(writeLossless(path, 10));
        items.push_back(video(path));
    }
    const auto before = namesIn(folder.path());
    std::atomic<bool> cancelled = false;
    Reports reports;
    const auto progress = reports.callback();
    // The first report is recorded and then sets the flag, so the cancel comes from inside the
    // running export and needs no timing.
    const VideoShrinker::Outcome outcome = VideoShrinker::shrink(
        items, [&](qint64 position, double fraction) { progress(position, fraction), cancelled = true; },
        [&] { return cancelled.load(); });

    EXPECT_EQ(reports.positions, std::set<qint64>{0});
    EXPECT_EQ(outcome.done + outcome.skipped + outcome.savedBytes, 0);
    EXPECT_TRUE(outcome.outputs.empty());
    // Being cancelled is not a failure, so it adds no error line.
    EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('\n').toStdString();
    EXPECT_EQ(namesIn(folder.path()), before);
}

// The drive fills up during the export: an error line, and neither a partial nor a cut-short copy.
TEST(VideoShrinker, AnExportThatFailsLeavesNoFile) {
    SKIP_WITHOUT_FFMPEG();
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("FULL"), 1);
    const QString clip = drive.path("clip.mov");
    ASSERT_TRUE(ffmpeg(
        QStringList{"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-c:v", "libx264", "-qp", "0", clip}));
    // Leave too little room for the copy's first megabyte of packets.
    ASSERT_EQ(
        0, QProcess::execute("sh", {"-c", "head -c 100M /dev/zero > '" + drive.path("filler") + "'; true"}));
    // The filler took all the room that was left, as `head` wrote until the drive was full.
    // Cutting 8192 bytes off it leaves space to create the copy but not to finish it.
    ASSERT_TRUE(QFile::resize(drive.path("filler"), QFileInfo(drive.path("filler")).size() - 8192));

    const VideoShrinker::Outcome outcome = VideoShrinker::shrink({video(clip)}, {}, [] { return false; });
    EXPECT_EQ(outcome.done + outcome.skipped, 0);
    ASSERT_EQ(outcome.errors.size(), 1);
    // The line is the item's name followed by the system's own text for a full drive, so the cause
    // of the failed write has to survive up to the outcome.
    EXPECT_EQ(outcome.errors[0], "clip.mov: No space left on device");
    EXPECT_EQ(namesIn(drive.mountPoint()), (std::set<std::string>{"clip.mov", "filler"}));
}
