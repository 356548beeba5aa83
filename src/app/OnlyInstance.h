// One window per library: the running program keeps its library's lock and hears a later launch
// on the same library, which hands it its launch options and exits with the running window's
// answer.
#pragma once

#include "app/LaunchOptions.h"
#include "platform/files/FileLock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

// Lives on the main thread for the life of the window. A later launch reaches it over a local
// socket beside the catalog, in the user's own data folder and open to the user alone. A launch
// sends one request ("launch <length>\n" and that many bytes of JSON options) and reads one line
// back: "acted\n" once the window took the options, or "refused <why>\n". A peer that sends anything
// else, more than a request, or not its whole request within `requestWaitMs`, is cut off; so are
// peers beyond `maxPeers` at a time, so that idle connections cannot use up the descriptors. When
// the server closes on its own (Qt closes it when accepting fails, as at the descriptor limit) it
// listens again. Once the program begins to quit it stops listening: a later launch then finds
// nobody to hand its options to and says so, rather than handing them to a window that is going.
class OnlyInstance : public QObject {
    Q_OBJECT

public:
    // What the window makes of a later launch's options, on the main thread: none once it acted on
    // them (its window brought forward), else why it did nothing, as a phrase that launch prints.
    using Handler = std::function<std::optional<QString>(const LaunchOptions&)>;

    // How a later launch's hand-over ended.
    struct Answer {
        enum class Kind {
            acted,       // the running window took the options
            refused,     // it answered that it would not; `reason` says why
            silent,      // it took the connection but gave no answer in time (stopped, busy or quitting)
            unreachable, // nothing listened in time (starting, quitting, or no socket at all)
        };
        Kind kind = Kind::unreachable;
        QString reason;
    };

    // How long a later launch tries to reach the running program (which may still be starting),
    // how long it then waits for the answer, and how long the program waits for a request once a
    // peer connected.
    static constexpr int connectWaitMs = 5000;
    static constexpr int answerWaitMs = 10000;
    static constexpr int requestWaitMs = 3000;
    static constexpr int maxPeers = 16;

    // Takes the library's lock for this process (see Catalog::holdLibrary) and listens for later
    // launches. Null when another process holds the library. A socket that cannot be made only
    // costs the hand-over: a later launch then says that it could not reach this one. Throws
    // FileSystemError when the lock file cannot be opened.
    static std::unique_ptr<OnlyInstance> claim(const QUrl& database);

    // Hands `options` (paths already absolute) to the program holding `database`, retrying the
    // connection while that program may still be starting, and waits for its answer. The request
    // carries the moment after which it must no longer be acted on, a little before this side
    // stops waiting, so a program that comes back from a stop does not act on a launch that has
    // already reported failure.
    static Answer handOver(const QUrl& database, const LaunchOptions& options);

    // handOver, told on `err` in one line; answers the launch's exit status: 0 only when the
    // running window acted.
    static int handOverAndReport(const QUrl& database, const LaunchOptions& options, std::FILE* err);

    // The socket's path for `database`.
    static QString socketPath(const QUrl& database);

    ~OnlyInstance() override;

    // Who answers later launches; without one every launch is refused.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Stops hearing later launches for good: the socket goes and peers not yet answered are cut off.
    // Done when the application is about to quit.
    void stopListening();
    bool isListening() const;

private:
    OnlyInstance(std::shared_ptr<const FileLock> lock, const QString& socket);
    void listen();
    void keepListening();
    void acceptPeers();
    void readPeer(QLocalSocket* peer);
    void answer(QLocalSocket* peer, const QByteArray& request);

    std::shared_ptr<const FileLock> lock_;
    QString socket_;
    QLocalServer* server_ = nullptr;
    QTimer* watch_ = nullptr;
    Handler handler_;
    bool wanted_ = true;
    bool warned_ = false;
    int peers_ = 0;
};
