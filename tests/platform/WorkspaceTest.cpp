// Showing a file in the file manager: the D-Bus request a file manager receives, and the fallback
// when none answers. Runs on a private session bus so no desktop is touched.
#include "platform/Workspace.h"

#include "support/TempFiles.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Receives ShowItems the way a file manager's D-Bus service does.
class FileManagerEndpoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

std::optional<Workspace::Revealed> revealAndWait(const QString& path) {
    std::optional<Workspace::Revealed> result;
    Workspace::reveal(path, [&](Workspace::Revealed how) { result = how; });
    const QDeadlineTimer deadline(30'000); // a guard against a hang, not a speed limit
    while (!result && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

} // namespace

TEST(Workspace, RevealAsksTheFileManagerOverDBusElseOpensTheFolder) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForReadyRead(30'000)) << bus.errorString().toStdString();
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
    ASSERT_TRUE(peer.isConnected());
    FileManagerEndpoint fileManager;
    ASSERT_TRUE(peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                    QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    TempFolder folder;
    const QString photo = folder.write(QStringLiteral("Trip 2024/a #1.jpg"), "x");
    EXPECT_EQ(revealAndWait(photo), Workspace::Revealed::InFileManager);
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(photo).toString(QUrl::FullyEncoded)});

    // With no file manager on the bus the request fails and the folder is opened instead (which
    // without a desktop may fail too); the file manager is never credited.
    peer.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    const std::optional<Workspace::Revealed> fallback = revealAndWait(photo);
    ASSERT_TRUE(fallback);
    EXPECT_NE(*fallback, Workspace::Revealed::InFileManager);
    EXPECT_EQ(fileManager.shown.size(), 1);

    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    bus.terminate();
    bus.waitForFinished();
}

#include "WorkspaceTest.moc"
