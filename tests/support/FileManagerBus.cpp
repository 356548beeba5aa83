/*
 * Runs a private dbus-daemon as a child process and answers on it as the desktop's file manager.
 * The first call of shared() starts the daemon, points the environment at its address and
 * publishes the endpoint over a connection of its own. Incoming calls pile up in the endpoint,
 * where shown() reads them.
 */
#include "support/FileManagerBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

// Qt delivers the call through the event loop, so a test has to process events before the record
// shows it.
void FileManagerEndpoint::ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    calls.push_back(uris);
}

FileManagerBus* FileManagerBus::shared(QString* whyNot) {
    // The outcome of the one attempt is kept: after a failure, later calls get null and the same
    // text without another try.
    static QString failure;
    // Stopped while the application object still exists, not by static destruction after it.
    static FileManagerBus* bus = [] {
        auto* made = new FileManagerBus;
        if (made->start(&failure)) {
            qAddPostRoutine([] { delete bus; });
            return made;
        }
        delete made;
        return static_cast<FileManagerBus*>(nullptr);
    }();
    if (!bus && whyNot) *whyNot = failure;
    return bus;
}

bool FileManagerBus::start(QString* whyNot) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        *whyNot = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // The daemon goes with the test process even when that one crashes.
    daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address")});
    if (!daemon_.waitForReadyRead(30'000)) {
        *whyNot = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return false;
    }
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QDBusConnection peer = QDBusConnection::connectToBus(address, peerName_);
    if (!peer.isConnected() || !peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                    &endpoint_, QDBusConnection::ExportAllSlots)) {
        *whyNot = QStringLiteral("cannot publish the file manager on the private bus");
        return false;
    }
    // Claimed after the object is registered, so no caller finds the name with nothing behind it.
    setFileManagerPresent(true);
    return true;
}

QStringList FileManagerBus::shown() const {
    QStringList all;
    for (const QStringList& call : endpoint_.calls)
        all += call;
    return all;
}

void FileManagerBus::setFileManagerPresent(bool present) {
    // Looks up the connection that start() opened under this name; the object stays registered on
    // it while the service name comes and goes.
    QDBusConnection peer(peerName_);
    if (present)
        peer.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    else
        peer.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

FileManagerBus::~FileManagerBus() {
    QDBusConnection::disconnectFromBus(peerName_);
    daemon_.terminate();
    daemon_.waitForFinished();
}
