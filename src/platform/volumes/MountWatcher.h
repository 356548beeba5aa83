// Announces mounts, unmounts and remounts of this process's mount namespace as Qt signals.
#pragma once

#include "platform/volumes/MountTable.h"

#include <QObject>

#include <vector>

class QSocketNotifier;

// Linux has no mount notification service for programs; instead, polling /proc/self/mountinfo
// reports an exceptional condition (POLLPRI) whenever the mount table changed. The watcher keeps
// that file open under a QSocketNotifier, re-reads the table on each wake-up and compares it with
// the previous reading. It lives on the thread that created it, which must run an event loop;
// signals are emitted there, one per changed mount, unmounts first. When /proc/self/mountinfo
// cannot be opened the watcher stays silent (isWatching() is false).
class MountWatcher : public QObject {
    Q_OBJECT
public:
    explicit MountWatcher(QObject* parent = nullptr);
    ~MountWatcher() override;

    bool isWatching() const { return fd_ >= 0; }

signals:
    void mounted(const QString& mountPoint);
    void unmounted(const QString& mountPoint);
    // Mounted before and still mounted, but read-only state, source or type changed (a remount).
    void changed(const QString& mountPoint);

private:
    void tableChanged();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<MountEntry> table_;
};
