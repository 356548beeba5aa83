/*
 * Reads the kernel's mount list in full, turns each well-formed line into a MountEntry and answers
 * lookups by path. Table order is kept throughout, because both lookups settle ties in favour of
 * the later entry, the one mounted on top. They return pointers into the caller's vector, which
 * must outlive them and stay unmodified while they are used.
 */
#include "platform/volumes/MountTable.h"

#include <QList>

#include <fcntl.h>
#include <unistd.h>

namespace {

// mountinfo escapes blank, tab, line feed and backslash in paths as a backslash and three octal
// digits ("\040" for a blank).
QString decoded(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](qsizetype k) {
            return k < field.size() && field[k] >= '0' && field[k] <= '7';
        };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            // Each octal digit gives three bits: "\040" becomes 0, 4 << 3 and 0, which is 32, a
            // blank.
            out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QString::fromLocal8Bit(out);
}

bool hasReadOnlyOption(const QByteArray& options) {
    // Compares whole options, so "errors=remount-ro" does not count as "ro".
    return options.split(',').contains(QByteArrayLiteral("ro"));
}

bool isSameOrParent(const QString& mountPoint, const QString& path) {
    if (mountPoint == QLatin1String("/")) return true;
    // The character after the prefix must be a slash, or "/mnt/a" would claim "/mnt/ab". It
    // exists, since an equal path has already matched. The root is handled above because its own
    // slash is the separator.
    return path == mountPoint || (path.startsWith(mountPoint) && path[mountPoint.size()] == u'/');
}

} // namespace

namespace MountTable {

std::vector<MountEntry> parse(const QByteArray& text) {
    // id parent major:minor root mount-point mount-options [optional fields…] - type source super-options
    std::vector<MountEntry> entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The number of optional fields varies, so the separator is searched for from index 6,
        // past the fixed fields, where a lone "-" could be a value.
        const qsizetype dash = f.indexOf(QByteArrayLiteral("-"), 6);
        // Three fields must follow the dash: with the dash at index 6, at least 10 fields are
        // needed.
        if (f.size() < 6 || dash < 0 || f.size() < dash + 4) continue;
        const QList<QByteArray> device = f[2].split(':');
        if (device.size() != 2) continue;
        MountEntry e;
        bool ok = false;
        e.id = f[0].toInt(&ok);
        if (!ok) continue;
        e.major = device[0].toUInt();
        e.minor = device[1].toUInt();
        e.root = decoded(f[3]);
        e.mountPoint = decoded(f[4]);
        e.fsType = decoded(f[dash + 1]);
        e.source = decoded(f[dash + 2]);
        // A mount can be read-only over a writable super block, and the reverse, so both option
        // lists count.
        e.readOnly = hasReadOnlyOption(f[5]) || hasReadOnlyOption(f[dash + 3]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<MountEntry> read() {
    // Not QFile::readAll: proc files report a size of 0, and one read() call may return only part.
    const int fd = ::open(kPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; without the retry the table
        // would be cut short.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, n);
    }
    ::close(fd);
    return parse(text);
}

const MountEntry* containing(const std::vector<MountEntry>& table, const QString& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& e : table) {
        if (!isSameOrParent(e.mountPoint, path)) continue;
        // With >= rather than >, a later mount at the same path replaces the one it hides.
        if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = &e;
    }
    return best;
}

const MountEntry* at(const std::vector<MountEntry>& table, const QString& mountPoint) {
    // There is no early exit, so the last match wins.
    const MountEntry* found = nullptr;
    for (const MountEntry& e : table)
        if (e.mountPoint == mountPoint) found = &e;
    return found;
}

} // namespace MountTable
