// Inputs that attack readers of media files, and a child process that keeps a runaway reader from
// taking the test program with it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace HostileMedia {

// A 96-byte file that opens with a QuickTime 'ftyp' box claiming about 2 GB, of a brand no HEIF
// reader knows. A reader that trusts the box size parses it for ever.
QByteArray endlessQuickTimeBox();

// The same box in a file that is also a valid 2 × 2 TGA picture, so a decoder that tells formats
// from content reads it as a picture and then asks for its embedded metadata.
QByteArray endlessQuickTimeTga();

// Text files in `folder` under video names that list `target` (by its path relative to `folder`,
// which FFmpeg's concat demuxer accepts as safe) for the demuxer to read: an HLS playlist and an
// FFmpeg concat script, each saved as ".mov" and as ".mp4". Empty when they cannot be written.
QStringList writeReferringVideos(const QString& folder, const QString& target);

enum class ChildEnd {
    finished,    // `work` returned true
    failed,      // `work` returned false
    outOfMemory, // an allocation failed beyond the memory allowed
    timedOut,    // still running at the deadline: killed
    crashed,     // ended by a signal or an exit of its own
};

// Runs `work` in a forked child process with at most `memory` bytes more address space than the
// test program has and killed after `deadline`, so a reader that loops or grows without end fails
// the test instead of hanging it or exhausting the machine. Only the calling thread exists in the
// child: `work` must not wait for other threads of the test program.
ChildEnd runBounded(const std::function<bool()>& work, std::chrono::seconds deadline,
                    qint64 memory = 1024ll * 1024 * 1024);

const char* toString(ChildEnd end);

} // namespace HostileMedia
