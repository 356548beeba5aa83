// The process's peak resident memory, for tests that bound what an operation may take at its height
// rather than what it holds afterwards.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <optional>

// The peak of the process's resident memory since the last reset, in bytes; nothing where it cannot
// be read.
inline std::optional<qint64> peakResident() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return std::nullopt;
}

// Sets the peak to what the process holds now. False where the kernel does not allow it: callers
// then skip, as they cannot tell an operation's own peak from an earlier one.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}
