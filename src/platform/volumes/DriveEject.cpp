#include "platform/volumes/DriveEject.h"

#include "core/Errors.h"
#include "platform/volumes/SystemVolumes.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kDomain = QStringLiteral("Eject");

void runUdisks(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        throw BrindlowError(1, QStringLiteral("Cannot run udisksctl: %1").arg(process.errorString()),
                            kDomain);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        throw BrindlowError(2, QStringLiteral("udisksctl did not finish within a minute."), kDomain);
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return;
    QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (text.isEmpty()) text = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    if (text.isEmpty()) text = QStringLiteral("udisksctl %1 failed.").arg(arguments.value(0));
    throw BrindlowError(process.exitCode() ? process.exitCode() : 3, text, kDomain);
}

} // namespace

namespace DriveEject {

void eject(const QString& mountPoint) {
    const std::optional<SystemVolume> volume = SystemVolumes::at(mountPoint);
    if (!volume) throw BrindlowError(4, QStringLiteral("Nothing is mounted at %1.").arg(mountPoint), kDomain);
    if (volume->device.isEmpty())
        throw BrindlowError(5, QStringLiteral("%1 is not on a drive that can be ejected.").arg(mountPoint),
                            kDomain);
    const QString udisksctl = QStandardPaths::findExecutable(QStringLiteral("udisksctl"));
    if (udisksctl.isEmpty())
        throw BrindlowError(
            6, QStringLiteral("Cannot eject: udisksctl was not found. Install the udisks2 package."),
            kDomain);
    const QStringList common = {QStringLiteral("-b"), volume->device,
                                QStringLiteral("--no-user-interaction")};
    runUdisks(udisksctl, QStringList{QStringLiteral("unmount")} + common);
    runUdisks(udisksctl, QStringList{QStringLiteral("power-off")} + common);
}

} // namespace DriveEject
