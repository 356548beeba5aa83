/*
 * Asks the session bus to show files and opens the enclosing folder instead when there is no bus
 * or the request fails. Each route through reveal() ends in one call of finish. For an empty list
 * or a missing bus that call comes before reveal() returns; otherwise it comes from the watcher's
 * finished signal.
 */
#include "platform/desktop/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(workspaceLog, "brindlow.workspace")

Workspace::Revealed openParentFolder(const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (Workspace::open(folder)) return Workspace::Revealed::ParentFolder;
    qCWarning(workspaceLog) << "Cannot show" << path << ": no file manager answered and" << folder
                            << "could not be opened";
    return Workspace::Revealed::Failed;
}

} // namespace

namespace Workspace {

void reveal(const QString& path, std::function<void(Revealed)> done) {
    reveal(QStringList{path}, std::move(done));
}

void reveal(const QStringList& paths, std::function<void(Revealed)> done) {
    // Holds its own copy of `done` and is itself copied into the handler below, so the callback
    // outlives this call.
    const auto finish = [done](Revealed how) {
        if (done) done(how);
    };
    if (paths.isEmpty()) return finish(Revealed::Failed);
    const QString first = paths.first();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return finish(openParentFolder(first));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, first, finish] {
        // The watcher has no parent, so it must be released here; deferred, because its own signal
        // is still running and error() is read below.
        watcher->deleteLater();
        if (!watcher->isError()) return finish(Revealed::InFileManager);
        qCInfo(workspaceLog) << "File manager did not show" << first << ":" << watcher->error().message();
        finish(openParentFolder(first));
    });
}

bool open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace Workspace
