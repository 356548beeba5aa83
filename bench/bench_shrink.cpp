// Shrinking a video to HEVC: VideoShrinker against the ffmpeg tool with the same libx265 settings.
#include "BenchSupport.h"
#include "core/Url.h"
#include "cull/VideoShrinker.h"
#include "platform/codecs/HevcExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <vector>

namespace {

// Used both for the clip's frame rate and for the frame count behind the printed fps, so the two
// cannot drift apart.
constexpr int framesPerSecond = 30;

// A 1080p clip with moving noise, so the encoder has real work, and a tone, so the sound is copied.
bool writeClip(const QString& path, int seconds) {
    // The d= part ends the picture after the given seconds, as it does for the tone below; these
    // generated sources would otherwise run without end and ffmpeg would not return.
    const QString picture = QStringLiteral("testsrc2=s=1920x1080:r=%1:d=%2,noise=alls=8:allf=t")
                                .arg(framesPerSecond)
                                .arg(seconds);
    // A negative result from runPeer means failure, so a time of zero or more counts as a written
    // clip.
    return Bench::runPeer(QStringLiteral("ffmpeg"), {"-v",
                                                     "error",
                                                     "-y",
                                                     "-f",
                                                     "lavfi",
                                                     "-i",
                                                     picture,
                                                     "-f",
                                                     "lavfi",
                                                     "-i",
                                                     QStringLiteral("sine=f=440:d=%1").arg(seconds),
                                                     "-c:v",
                                                     "libx264",
                                                     "-crf",
                                                     "14",
                                                     "-pix_fmt",
                                                     "yuv420p",
                                                     "-c:a",
                                                     "aac",
                                                     path}) >= 0;
}

} // namespace

// Takes the clip's length in seconds and the number of rounds from the command line, makes one
// clip and has both encoders shrink it in turn. The exit code is 1 when the clip, the shrinking or
// the peer's timing fails, and 0 once the results are printed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so "abc" and "-5" both become 1; without an
    // argument the clip lasts 20 seconds.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    Bench::stopOnInterrupt();
    const QString folder = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-shrink");
    // The folder has the same name in each run, so whatever an interrupted run left behind is
    // cleared before the clip is made.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString clip = folder + QStringLiteral("/clip.mov");
    const QString peerCopy = folder + QStringLiteral("/peer.mov");
    std::printf("shrink: a %d s 1080p%d clip with noise and sound; libx265 CRF %d, preset %s, tag hvc1\n",
                seconds, framesPerSecond, HevcExport::crf, HevcExport::preset);
    if (!writeClip(clip, seconds)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    // Built only after writeClip has succeeded, because the size is read from the finished file.
    const MediaItem item(Url::fromPath(clip), {}, MediaKind::video, QFileInfo(clip).size(), 0, std::nullopt,
                         QDateTime::currentDateTimeUtc(), std::nullopt);
    // Quality and preset come from the HevcExport constants, so the peer follows when they change.
    // The sound is copied rather than encoded, and x265 gets its own log level because it prints
    // its messages separately from ffmpeg's -v setting.
    const QStringList peer = {"-v",
                              "error",
                              "-y",
                              "-i",
                              clip,
                              "-c:v",
                              "libx265",
                              "-crf",
                              QString::number(HevcExport::crf),
                              "-preset",
                              HevcExport::preset,
                              "-x265-params",
                              "log-level=error",
                              "-tag:v",
                              "hvc1",
                              "-c:a",
                              "copy",
                              "-f",
                              "mov",
                              peerCopy};

    std::vector<double> ours, theirs;
    qint64 ourSize = 0, peerSize = 0;
    // An interrupt is looked at only between rounds, so rounds already measured still reach the
    // report.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round) {
        VideoShrinker::Outcome outcome;
        // Only the shrink call is timed; the outcome is captured by reference so that it can be
        // checked and measured outside the timing.
        ours.push_back(
            Bench::seconds([&] { outcome = VideoShrinker::shrink({item}, {}, [] { return false; }); }));
        // One item went in, so exactly one output must come back; otherwise there is no size to
        // compare and the run ends after clearing its folder.
        if (outcome.outputs.size() != 1) {
            std::fprintf(stderr, "VideoShrinker kept no copy: %s\n", qPrintable(outcome.errors.join(u'\n')));
            QDir(folder).removeRecursively();
            return 1;
        }
        // The size has to be read before the copy is deleted. Sizes are overwritten each round, so
        // the report shows the last round's sizes beside median times.
        ourSize = QFileInfo(Url::path(outcome.outputs[0])).size();
        QFile::remove(Url::path(outcome.outputs[0]));
        theirs.push_back(Bench::runPeer(QStringLiteral("ffmpeg"), peer));
        peerSize = QFileInfo(peerCopy).size();
        QFile::remove(peerCopy);
    }
    QDir(folder).removeRecursively();
    // An interrupt before the first round leaves both lists empty, and testing that first keeps
    // median from being called on nothing. A peer time of zero or less would make the fps below
    // meaningless.
    if (ours.empty() || Bench::median(theirs) <= 0) return 1;

    // A 20 second clip has 600 frames, so a median of 40 seconds gives 15 fps.
    const double frames = static_cast<double>(seconds) * framesPerSecond;
    const double ourFps = frames / Bench::median(ours);
    const double peerFps = frames / Bench::median(theirs);
    std::printf("  VideoShrinker   %7.2f fps  %12lld bytes\n", ourFps, static_cast<long long>(ourSize));
    std::printf("  ffmpeg          %7.2f fps  %12lld bytes\n", peerFps, static_cast<long long>(peerSize));
    // A ratio above 1 means VideoShrinker was faster; a positive percentage means its file is
    // larger, so 1,030,000 bytes against 1,000,000 prints +3.0 %.
    std::printf("  ratio %.2fx the ffmpeg tool's fps (target >= 0.9), size %+.1f %% (target within 3 %%)\n",
                ourFps / peerFps, 100.0 * (static_cast<double>(ourSize) / static_cast<double>(peerSize) - 1));
    return 0;
}
