/*
 * Ejects a drive by running udisksctl twice, first to unmount the file system and then to power
 * off the hardware. The mount point is resolved to a block device before either step, since the
 * mount table no longer lists it once it is unmounted. A step that fails throws, so the power-off
 * runs only after a successful unmount. Error text is sorted into a Failure, carried as the
 * exception's integer code, and failureOf() turns that code back into a Failure for callers.
 */
#include "platform/volumes/DriveEject.h"

#include "core/Errors.h"
#include "platform/volumes/SystemVolumes.h"
#include "platform/volumes/UDisks.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

using DriveEject::Failure;

// Being noreturn, this lets callers use a checked value straight after the test, as eject() does
// with `volume`.
[[noreturn]] void fail(Failure failure, const QString& message) {
    throw BrindlowError(int(failure), message, DriveEject::domain);
}

void runUdisks(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // With the null device as input, a read from standard input meets end of file at once instead
    // of waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        fail(Failure::noTool, QStringLiteral("Cannot run udisksctl: %1").arg(process.errorString()));
    if (!process.waitForFinished(60'000)) {
        process.kill();
        // Waits for the killed process to end before `process` is destroyed as the exception
        // leaves this function.
        process.waitForFinished();
        fail(Failure::serviceUnreachable, QStringLiteral("udisksctl did not finish within a minute."));
    }
    // Both tests matter: a crashed process has no meaningful exit code.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return;
    QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (text.isEmpty()) text = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // The first argument is the subcommand, so a silent failure reads "udisksctl unmount failed."
    if (text.isEmpty()) text = QStringLiteral("udisksctl %1 failed.").arg(arguments.value(0));
    Failure failure = DriveEject::failureOfUdisks(text);
    // With no udisks2 on the bus, udisksctl only says it found no object for the device.
    if (failure == Failure::refused && !UDisks::isRunning()) failure = Failure::serviceUnreachable;
    fail(failure, text);
}

} // namespace

namespace DriveEject {

void eject(const QString& mountPoint) {
    const std::optional<SystemVolume> volume = SystemVolumes::at(mountPoint);
    if (!volume) fail(Failure::notEjectable, QStringLiteral("Nothing is mounted at %1.").arg(mountPoint));
    if (volume->device.isEmpty())
        fail(Failure::notEjectable,
             QStringLiteral("%1 is not on a drive that can be ejected.").arg(mountPoint));
    const QString udisksctl = QStandardPaths::findExecutable(QStringLiteral("udisksctl"));
    if (udisksctl.isEmpty())
        fail(Failure::noTool,
             QStringLiteral("Cannot eject: udisksctl was not found. Install the udisks2 package."));
    const QStringList common = {QStringLiteral("-b"), volume->device,
                                QStringLiteral("--no-user-interaction")};
    runUdisks(udisksctl, QStringList{QStringLiteral("unmount")} + common);
    runUdisks(udisksctl, QStringList{QStringLiteral("power-off")} + common);
}

std::optional<Failure> failureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BrindlowError& failure) {
        // The domain is compared first because another domain may use the same numbers. The range
        // relies on busy being the first enumerator and noTool the last: codes 1 to 5 convert,
        // while 0 or 6 gives none.
        if (failure.domain() == domain && failure.code() >= int(Failure::busy) &&
            failure.code() <= int(Failure::noTool))
            return Failure(failure.code());
    } catch (...) {
    }
    return std::nullopt;
}

Failure failureOfUdisks(const QString& text) {
    // udisksctl names the D-Bus error it got: udisks2's own ("…UDisks2.Error.DeviceBusy: …target is
    // busy") when the daemon answered, the bus's when no daemon answered, and its own sentence
    // when it could not reach the bus at all.
    if (text.contains(QLatin1String("Error connecting to the udisks daemon")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.NoReply")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.Spawn")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.NoServer")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.Disconnected")) ||
        text.contains(QLatin1String("org.freedesktop.DBus.Error.TimedOut")))
        return Failure::serviceUnreachable;
    if (text.contains(QLatin1String("DeviceBusy")) ||
        text.contains(QLatin1String("busy"), Qt::CaseInsensitive))
        return Failure::busy;
    // The fallback for unrecognised text, which runUdisks() still changes to serviceUnreachable
    // when udisks2 is not running.
    return Failure::refused;
}

} // namespace DriveEject
