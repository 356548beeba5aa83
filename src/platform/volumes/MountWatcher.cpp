#include "platform/volumes/MountWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

const MountEntry* withId(const std::vector<MountEntry>& table, int id) {
    const auto it =
        std::find_if(table.begin(), table.end(), [id](const MountEntry& e) { return e.id == id; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

MountWatcher::MountWatcher(QObject* parent) : QObject(parent) {
    fd_ = ::open(MountTable::kPath, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    table_ = MountTable::read();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::tableChanged);
}

MountWatcher::~MountWatcher() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

void MountWatcher::tableChanged() {
    // The poll that woke us has already re-armed the file; a change made while we read the table
    // below wakes us again, so nothing is missed.
    std::vector<MountEntry> now = MountTable::read();
    const std::vector<MountEntry> before = std::exchange(table_, now);
    for (const MountEntry& old : before)
        if (!withId(now, old.id)) emit unmounted(old.mountPoint);
    for (const MountEntry& e : now) {
        const MountEntry* old = withId(before, e.id);
        if (!old)
            emit mounted(e.mountPoint);
        else if (*old != e)
            emit changed(e.mountPoint);
    }
}
