#include "support/HostileMedia.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <thread>

namespace HostileMedia {

namespace {

constexpr int outOfMemoryStatus = 86;

void put32(QByteArray& bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

qint64 addressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long pages = 0;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 ? static_cast<qint64>(pages) * sysconf(_SC_PAGESIZE) : 0;
}

[[noreturn]] void runChild(const std::function<bool()>& work, qint64 memory) {
    const auto allowed = static_cast<rlim_t>(addressSpaceInUse() + memory);
    const rlimit limit{allowed, allowed};
    setrlimit(RLIMIT_AS, &limit);
    // A reader may catch std::bad_alloc and carry on as if the file were merely unreadable; the
    // handler makes running out of the allowed memory visible instead.
    std::set_new_handler([] { _exit(outOfMemoryStatus); });
    _exit(work() ? 0 : 1);
}

} // namespace

QByteArray endlessQuickTimeBox() {
    QByteArray bytes(96, '\0');
    put32(bytes, 0, 0x7ffffff0);
    bytes.replace(4, 8, "ftypqt  ");
    bytes.replace(16, 8, "qt  isom");
    return bytes;
}

QByteArray endlessQuickTimeTga() {
    // TGA header: 255 bytes of image id, no colour map, uncompressed true colour. Read as
    // QuickTime, its first four bytes are the box size 0xff000200 and bytes 4-11 "ftypqt  ", which
    // TGA takes for colour-map fields (unused without a map) and the picture's origin.
    QByteArray bytes(18, '\0');
    put32(bytes, 0, 0xff000200);
    bytes.replace(4, 8, "ftypqt  ");
    bytes[12] = 2;                          // width, little-endian
    bytes[14] = 2;                          // height
    bytes[16] = 24;                         // bits a pixel
    bytes += QByteArray(255, 'i');          // the image id
    bytes += QByteArray(2 * 2 * 3, '\x7f'); // the pixels
    bytes += QByteArray(8, '\0');           // no extension or developer area
    bytes += QByteArray("TRUEVISION-XFILE.", 18);
    return bytes;
}

QStringList writeReferringVideos(const QString& folder, const QString& target) {
    const QByteArray listed = QFile::encodeName(QDir(folder).relativeFilePath(target));
    const QByteArray hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + listed +
                           "\n#EXT-X-ENDLIST\n";
    const QByteArray concat = "ffconcat version 1.0\nfile '" + listed + "'\n";
    QStringList written;
    for (const auto& [name, bytes] : {std::pair{"hls", hls}, std::pair{"concat", concat}})
        for (const char* suffix : {".mov", ".mp4"}) {
            const QString path = QDir(folder).filePath(QString::fromLatin1(name) + QLatin1String(suffix));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
            written << path;
        }
    return written;
}

ChildEnd runBounded(const std::function<bool()>& work, std::chrono::seconds deadline, qint64 memory) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return ChildEnd::crashed;
    if (child == 0) runChild(work, memory);

    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return ChildEnd::timedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::finished;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return ChildEnd::failed;
    if (WIFEXITED(status) && WEXITSTATUS(status) == outOfMemoryStatus) return ChildEnd::outOfMemory;
    return ChildEnd::crashed;
}

const char* toString(ChildEnd end) {
    switch (end) {
    case ChildEnd::finished:
        return "finished";
    case ChildEnd::failed:
        return "finished with a wrong result";
    case ChildEnd::outOfMemory:
        return "ran out of memory";
    case ChildEnd::timedOut:
        return "still running at the deadline";
    case ChildEnd::crashed:
        return "crashed";
    }
    return "?";
}

} // namespace HostileMedia
