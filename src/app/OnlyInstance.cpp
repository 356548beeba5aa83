#include "app/OnlyInstance.h"

#include "catalog/Catalog.h"
#include "core/Url.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// "launch <length>\n": the word, a blank and at most six digits.
constexpr char requestWord[] = "launch ";
constexpr qsizetype maxHead = sizeof requestWord - 1 + 6 + 1;
constexpr qsizetype maxBody = 64 * 1024;
constexpr char actedLine[] = "acted\n";
constexpr char refusedWord[] = "refused ";

// Milliseconds on the system's monotonic clock, which every process of the machine shares.
qint64 monotonicNow() {
    return QDeadlineTimer::current().deadline();
}

void cutOff(QLocalSocket* peer) {
    peer->abort();
    peer->deleteLater();
}

// The length in a complete head ("launch <digits>\n"), or -1 when the head is not one.
qsizetype bodyLength(const QByteArray& head) {
    const qsizetype word = sizeof requestWord - 1;
    if (!head.startsWith(requestWord) || !head.endsWith('\n')) return -1;
    const QByteArray digits = head.mid(word, head.size() - word - 1);
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const qsizetype length = digits.toLongLong();
    return length > 0 && length <= maxBody ? length : -1;
}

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
    : lock_(std::move(lock)), socket_(socket), server_(new QLocalServer(this)), watch_(new QTimer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &OnlyInstance::acceptPeers);
    listen();
    // Qt closes the server, and removes its socket, when accepting a peer fails; nothing signals
    // that, so a look now and then sets it up again.
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, &OnlyInstance::keepListening);
    watch_->start();
    // Once the window is gone the program may still work for minutes on what it has to finish; a
    // later launch must hear at once that this window will not come back.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OnlyInstance::stopListening);
}

OnlyInstance::~OnlyInstance() {
    wanted_ = false;
    server_->close();
    delete server_; // with its peers, while this object can still hear of them
    server_ = nullptr;
}

void OnlyInstance::listen() {
    // Holding the lock, this process is the only one that may listen there: a socket file left
    // by a program that was killed is stale.
    QLocalServer::removeServer(socket_);
    if (server_->listen(socket_)) {
        warned_ = false;
        return;
    }
    if (!warned_)
        qWarning("A second launch cannot reach this window (%s): %s", qUtf8Printable(socket_),
                 qUtf8Printable(server_->errorString()));
    warned_ = true;
}

void OnlyInstance::keepListening() {
    if (wanted_ && server_ && !server_->isListening()) listen();
}

bool OnlyInstance::isListening() const {
    return wanted_ && server_ && server_->isListening();
}

void OnlyInstance::stopListening() {
    if (!wanted_) return;
    wanted_ = false;
    watch_->stop();
    server_->close();
    for (QLocalSocket* peer : server_->findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly))
        cutOff(peer);
}

void OnlyInstance::acceptPeers() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        ++peers_;
        connect(peer, &QObject::destroyed, this, [this] {
            --peers_;
            keepListening(); // a descriptor is free again
        });
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!wanted_ || peers_ > maxPeers) {
            cutOff(peer);
            continue;
        }
        peer->setReadBufferSize(maxHead + maxBody);
        auto* wait = new QTimer(peer);
        wait->setObjectName(QStringLiteral("requestWait"));
        wait->setSingleShot(true);
        connect(wait, &QTimer::timeout, peer, [peer] { cutOff(peer); });
        wait->start(requestWaitMs);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readPeer(peer); });
        readPeer(peer);
    }
}

void OnlyInstance::readPeer(QLocalSocket* peer) {
    if (peer->property("answered").toBool()) return;
    const QByteArray start = peer->peek(maxHead);
    const qsizetype newline = start.indexOf('\n');
    if (newline < 0) {
        const QByteArray word(requestWord);
        const bool mayBeOurs =
            start.size() < maxHead &&
            (start.size() <= word.size() ? word.startsWith(start) : start.startsWith(word));
        if (!mayBeOurs) cutOff(peer);
        return;
    }
    const qsizetype length = bodyLength(start.left(newline + 1));
    if (length < 0) {
        cutOff(peer);
        return;
    }
    const qsizetype whole = newline + 1 + length;
    if (peer->bytesAvailable() < whole) return;
    if (peer->bytesAvailable() > whole) { // more than one request: not one of ours
        cutOff(peer);
        return;
    }
    answer(peer, peer->read(whole).mid(newline + 1));
}

void OnlyInstance::answer(QLocalSocket* peer, const QByteArray& body) {
    LaunchOptions options;
    qint64 answerBy = 0;
    try {
        const Json request = Json::parse(body.begin(), body.end());
        JsonRead::requireObject(request, "launch request");
        JsonRead::required(request, "answerBy", answerBy);
        const Json* given = JsonRead::member(request, "options");
        if (!given) throw DecodingError(QStringLiteral("options: missing"));
        options = LaunchOptions::fromJson(*given);
    } catch (const std::exception&) {
        cutOff(peer);
        return;
    }
    // The launch has stopped waiting, or is about to, and has said that nothing was done.
    if (monotonicNow() > answerBy) {
        cutOff(peer);
        return;
    }
    peer->findChild<QTimer*>(QStringLiteral("requestWait"))->stop();
    peer->setProperty("answered", true);
    const QPointer<QLocalSocket> guard(peer);
    const std::optional<QString> refusal =
        handler_ ? handler_(options)
                 : std::optional<QString>(QStringLiteral("this window takes no launches."));
    if (!guard) return;
    QByteArray reply = actedLine;
    if (refusal) {
        QString reason = *refusal;
        reason.replace(u'\n', u' ').replace(u'\r', u' ');
        reply = refusedWord + reason.toUtf8() + '\n';
    }
    peer->write(reply);
    peer->disconnectFromServer(); // once the answer is written
}

OnlyInstance::Answer OnlyInstance::handOver(const QUrl& database, const LaunchOptions& options) {
    const QString socket = socketPath(database);
    const QDeadlineTimer connectBy(connectWaitMs);
    QLocalSocket peer;
    for (;;) {
        peer.connectToServer(socket);
        if (peer.waitForConnected(int(std::clamp<qint64>(connectBy.remainingTime(), 0, 1000)))) break;
        peer.abort();
        // The running program may still be starting and not listen yet.
        if (connectBy.hasExpired()) return {Answer::Kind::unreachable, {}};
        QThread::msleep(200);
    }

    const QDeadlineTimer answerBy(answerWaitMs);
    // The program acts only up to a little before this side gives up, so an answer that it sends
    // has time to arrive.
    constexpr qint64 margin = 1000;
    Json request = Json::object();
    request["answerBy"] = answerBy.deadline() - margin;
    request["options"] = options.toJson();
    const QByteArray body = QByteArray::fromStdString(request.dump());
    peer.write(requestWord + QByteArray::number(body.size()) + '\n' + body);

    QByteArray reply;
    while (!reply.contains('\n')) {
        if (peer.bytesAvailable() > 0) {
            reply += peer.readAll();
            continue;
        }
        if (answerBy.hasExpired() || peer.state() != QLocalSocket::ConnectedState) break;
        if (peer.bytesToWrite() > 0)
            peer.waitForBytesWritten(int(std::clamp<qint64>(answerBy.remainingTime(), 0, 1000)));
        else
            peer.waitForReadyRead(int(std::clamp<qint64>(answerBy.remainingTime(), 0, 1000)));
    }
    peer.abort();

    const qsizetype newline = reply.indexOf('\n');
    const QByteArray line = newline < 0 ? QByteArray() : reply.left(newline + 1);
    if (line == actedLine) return {Answer::Kind::acted, {}};
    if (line.startsWith(refusedWord))
        return {Answer::Kind::refused, QString::fromUtf8(line.mid(sizeof refusedWord - 1).chopped(1))};
    return {Answer::Kind::silent, {}};
}

int OnlyInstance::handOverAndReport(const QUrl& database, const LaunchOptions& options, std::FILE* err) {
    const QString where =
        QStringLiteral("Brindlow is already running with the library at %1").arg(Url::path(database));
    const Answer answer = handOver(database, options);
    QString line;
    switch (answer.kind) {
    case Answer::Kind::acted:
        line = where + QStringLiteral("; its window took this launch.");
        break;
    case Answer::Kind::refused:
        line = where + QStringLiteral(": ") + answer.reason;
        break;
    case Answer::Kind::silent:
        line = where + QStringLiteral(" but gave no answer (it may be stopped, busy or closing); nothing "
                                      "was done.");
        break;
    case Answer::Kind::unreachable:
        line = where + QStringLiteral(" but cannot be reached (it may be starting or closing); nothing "
                                      "was done.");
        break;
    }
    std::fprintf(err, "%s\n", qUtf8Printable(line));
    std::fflush(err);
    return answer.kind == Answer::Kind::acted ? 0 : 1;
}
