#include "app/OnlyInstance.h"

#include "catalog/Catalog.h"
#include "core/Url.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {

// The whole request; anything else a peer sends is ignored.
constexpr char raiseWord[] = "raise\n";

} // namespace

QString OnlyInstance::socketPath(const QUrl& database) {
    return Url::path(database) + QStringLiteral("-window");
}

std::unique_ptr<OnlyInstance> OnlyInstance::claim(const QUrl& database) {
    std::shared_ptr<const FileLock> lock = Catalog::holdLibrary(database);
    if (!lock) return nullptr;
    return std::unique_ptr<OnlyInstance>(new OnlyInstance(std::move(lock), socketPath(database)));
}

OnlyInstance::OnlyInstance(std::shared_ptr<const FileLock> lock, const QString& socket)
    : lock_(std::move(lock)), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, this process is the only one that may listen there: a socket file left
    // by a program that was killed is stale.
    QLocalServer::removeServer(socket);
    if (!server_->listen(socket)) {
        qWarning("A second launch cannot reach this window (%s): %s", qUtf8Printable(socket),
                 qUtf8Printable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &OnlyInstance::readRequest);
}

OnlyInstance::~OnlyInstance() {
    server_->close();
}

void OnlyInstance::readRequest() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // A fixed word of a few bytes: more than that is not a request of ours.
            if (peer->bytesAvailable() < qint64(sizeof raiseWord - 1)) return;
            const QByteArray request = peer->read(sizeof raiseWord - 1);
            peer->disconnectFromServer();
            if (request == raiseWord) emit raiseRequested();
        });
    }
}

bool OnlyInstance::askToRaise(const QUrl& database, int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    const QString socket = socketPath(database);
    for (;;) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(1000)) {
            peer.write(raiseWord, qint64(sizeof raiseWord - 1));
            const bool sent = peer.waitForBytesWritten(2000);
            peer.disconnectFromServer();
            if (sent) return true;
        }
        // The running program may still be starting and not listen yet.
        if (deadline.hasExpired()) return false;
        QThread::msleep(200);
    }
}
