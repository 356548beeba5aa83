// One window per library: the running program keeps its library's lock and hears a later launch
// on the same library, which asks it to come forward and then exits.
#pragma once

#include "platform/files/FileLock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QLocalServer;

// Lives on the main thread for the life of the window. The raise request travels over a local
// socket beside the catalog, in the user's own data folder, so only the user's own processes reach
// it; it carries one fixed word and nothing else is read from the peer.
class OnlyInstance : public QObject {
    Q_OBJECT

public:
    // Takes the library's lock for this process (see Catalog::holdLibrary) and listens for later
    // launches. Null when another process holds the library. A socket that cannot be made only
    // costs the raising: a later launch then says that another copy runs. Throws FileSystemError
    // when the lock file cannot be opened.
    static std::unique_ptr<OnlyInstance> claim(const QUrl& database);

    // Asks the program holding `database` to bring its window forward, retrying for up to
    // `waitMs` while it is still starting. True when the request was delivered.
    static bool askToRaise(const QUrl& database, int waitMs);

    // The socket's path for `database`.
    static QString socketPath(const QUrl& database);

    ~OnlyInstance() override;

signals:
    // A later launch on the same library asked for the window.
    void raiseRequested();

private:
    OnlyInstance(std::shared_ptr<const FileLock> lock, const QString& socket);
    void readRequest();

    std::shared_ptr<const FileLock> lock_;
    QLocalServer* server_ = nullptr;
};
