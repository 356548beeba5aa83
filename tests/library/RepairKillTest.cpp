// A repair killed at any moment leaves the damaged file either as it was or wholly replaced.
#include "library/Repair.h"

#include "ArchivedDrive.h"
#include "archive/PlainAsset.h"
#include "catalog/Catalog.h"
#include "core/Url.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

const char* childVariable = "BRINDLOW_REPAIR_CHILD";
const QString damagedDrive = QStringLiteral("DRIVE-DAMAGED");
const QString goodDrive = QStringLiteral("DRIVE-GOOD");
const QString relative = QStringLiteral("2024/IMG_0001.JPG");

// The repair the kill test runs in a process of its own: "<catalog>|<damaged root>|<good root>".
TEST(RepairChild, RepairsForTheKillTest) {
    const QStringList arguments = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    if (arguments.size() != 3) GTEST_SKIP() << "runs only as the child of RepairKill";
    Catalog catalog(Url::fromPath(arguments[0]));
    Recovery::repair({relative}, damagedDrive,
                     {{damagedDrive, Url::fromPath(arguments[1])}, {goodDrive, Url::fromPath(arguments[2])}},
                     catalog);
}

// The size of the first file in `folder` whose name contains `part`; -1 when there is none.
qint64 sizeOf(const QString& folder, const QString& part) {
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden); it.hasNext();) {
        const QFileInfo info(it.next());
        if (info.fileName().contains(part)) return info.size();
    }
    return -1;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(RepairKill, AKilledRepairLeavesTheFileAsItWasOrWhollyReplaced) {
    const QByteArray good(48 * 1024 * 1024, 'g');
    QByteArray damaged = good;
    damaged[damaged.size() / 2] = 'x';
    const qint64 total = good.size();
    // Moments to kill at: as the copy starts, a quarter, half and all of it written, once written.
    const std::vector<std::function<bool(const QString& folder)>> moments = {
        [](const QString& folder) { return sizeOf(folder, ".brindlow-partial") >= 0; },
        [&](const QString& folder) { return sizeOf(folder, ".brindlow-partial") >= total / 4; },
        [&](const QString& folder) { return sizeOf(folder, ".brindlow-partial") >= total / 2; },
        [&](const QString& folder) { return sizeOf(folder, ".brindlow-partial") >= total; },
        [](const QString& folder) { return sizeOf(folder, ".repair-") >= 0; },
    };
    for (size_t moment = 0; moment < moments.size(); ++moment) {
        SCOPED_TRACE(moment);
        const TempFolder damagedRoot;
        ArchivedDrive drive(damagedRoot.path() + QStringLiteral("/damaged"));
        const TempFolder goodRoot;
        const QString sha = ArchivedDrive::digestOf(good);
        drive.put(relative, damaged);
        goodRoot.write(relative, good);
        for (const QString& volume : {damagedDrive, goodDrive})
            drive.catalog->insert(plainAsset(volume, relative, MediaKind::photo, total, sha));
        // The repair is the library's only program while it runs.
        drive.catalog.reset();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childVariable,
                           drive.data.path() + "/Catalog.sqlite|" + drive.root + '|' + goodRoot.path());
        // A killed child removes nothing: what it leaves in its temporary folder goes with ours.
        const TempFolder childTemporary;
        environment.insert(QStringLiteral("TMPDIR"), childTemporary.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RepairChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        const QString folder = drive.root + "/2024";
        while (child.state() == QProcess::Running && !moments[moment](folder))
            QThread::usleep(200);
        child.kill(); // SIGKILL
        child.waitForFinished();

        const QString after = ArchivedDrive::digestOf(readAll(folder + "/IMG_0001.JPG"));
        EXPECT_TRUE(after == sha || after == ArchivedDrive::digestOf(damaged))
            << "the file is neither the damaged one nor the repaired one";
        qInfo("killed at moment %zu: %s", moment, after == sha ? "repaired" : "as it was");
    }
}

} // namespace
