// The application's current list of mounted volumes, and the announcement of a newly inserted card.
#pragma once

#include "media/VolumeInfo.h"

#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class MountWatcher;

// One long-lived model on the main thread. It lists the mounted volumes at start-up and after
// every mount, unmount and remount (Linux's nearest thing to a rename), and records each external
// volume through `record` (the application passes one that writes the shared catalog). Records run
// in order on a background thread of the monitor's own, because the catalog's queue may be busy
// for a long time (a drive backup) and the window must not wait for it; their outcome is not used.
// The destructor waits for records still running.
//
// A volume mounted while the monitor runs that is not a fixed internal disk, not a disk image and
// looks like a camera card becomes cardInserted(); volumes present at start-up never do.
class VolumeMonitor : public QObject {
    Q_OBJECT
public:
    using Recorder = std::function<void(const VolumeInfo&)>;

    // Main thread (the mount watcher needs its event loop).
    explicit VolumeMonitor(Recorder record, QObject* parent = nullptr);
    ~VolumeMonitor() override;

    // The volumes as of the last refresh: other volumes by name (case-insensitive, as the user's
    // locale sorts), the start-up volume last.
    const std::vector<VolumeInfo>& volumes() const { return volumes_; }
    std::vector<VolumeInfo> external() const;
    std::vector<VolumeInfo> archiveTargets() const;
    // The first listed volume with exactly this identity.
    std::optional<VolumeInfo> mounted(const QString& uuid) const;

    // The camera card most recently mounted; its consumer clears it when the prompt is dismissed.
    const std::optional<VolumeInfo>& cardInserted() const { return cardInserted_; }
    void clearCardInserted();

    // Reads the mounted volumes again, publishes them and records the external ones.
    void refresh();
    // Unmounts and powers off the volume's drive on a background thread, then refreshes. A failure
    // leaves the volume listed and is announced by ejectFailed, on the main thread.
    void eject(const VolumeInfo& volume);

    // The sentence that tells why the drive `name` did not eject: the eject's own error text, then
    // the advice that fits its reason (closing what uses the drive only when the drive is busy).
    static QString ejectFailure(const QString& name, const std::exception_ptr& error);

signals:
    void volumesChanged();
    void cardInsertedChanged();
    // An eject started by eject() failed; `message` is ejectFailure()'s sentence for the user.
    void ejectFailed(const QString& message);

private:
    enum class Event { mount, unmount, change };
    void handle(Event event);
    void rememberKnown();

    Recorder record_;
    std::vector<VolumeInfo> volumes_;
    std::optional<VolumeInfo> cardInserted_;
    std::set<QString> known_;
    MountWatcher* watcher_ = nullptr;
    QThreadPool recording_;
    QThreadPool ejecting_;
};
