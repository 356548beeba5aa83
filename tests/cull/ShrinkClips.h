// Small video clips made by the shrinker's tests with the ffmpeg tool, and the items that stand for
// them in a cull.
#pragma once

#include "core/Url.h"
#include "media/MediaItem.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <set>
#include <string>

namespace ShrinkClips {

inline bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Test patterns compressed losslessly, so any lossy copy comes out smaller; one second at a small
// size keeps each export well under a second.
inline const QStringList pattern = {"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=1"};
inline const QStringList tone = {"-f", "lavfi", "-i", "sine=f=440:d=1"};
inline const QStringList hevc = {"-c:v", "libx265", "-x265-params", "log-level=error"};

// A lossless clip of the test pattern, which every HEVC copy beats; false when ffmpeg fails.
inline bool writeLossless(const QString& path, double seconds = 1) {
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=s=96x64:r=25:d=%1").arg(seconds), "-c:v",
                   "libx264", "-qp", "0", path});
}

// A file video of the cull, with the size the scan would record unless `fileSize` is given.
inline MediaItem video(const QString& path, qint64 fileSize = -1) {
    return MediaItem(Url::fromPath(path), {}, MediaKind::video,
                     fileSize >= 0 ? fileSize : QFileInfo(path).size(), 0, std::nullopt,
                     QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt);
}

// Hidden ones too, where a partial copy would hide.
inline std::set<std::string> namesIn(const QString& folder) {
    std::set<std::string> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        names.insert(name.toStdString());
    return names;
}

inline bool haveTools() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

} // namespace ShrinkClips

#define SKIP_WITHOUT_FFMPEG()                                                                                \
    if (!ShrinkClips::haveTools()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"
