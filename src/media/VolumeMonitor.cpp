#include "media/VolumeMonitor.h"

#include "core/Errors.h"
#include "platform/volumes/DriveEject.h"
#include "platform/volumes/MountWatcher.h"

#include <QCollator>

#include <algorithm>

VolumeMonitor::VolumeMonitor(Recorder record, QObject* parent) : QObject(parent), record_(std::move(record)) {
    // One thread keeps the records in the order of the refreshes that made them.
    recording_.setMaxThreadCount(1);
    refresh();
    rememberKnown();
    watcher_ = new MountWatcher(this);
    // Queued, so the work runs shortly after the notification rather than inside its delivery;
    // a monitor that is gone receives nothing.
    connect(
        watcher_, &MountWatcher::mounted, this, [this] { handle(Event::mount); }, Qt::QueuedConnection);
    connect(
        watcher_, &MountWatcher::unmounted, this, [this] { handle(Event::unmount); }, Qt::QueuedConnection);
    connect(
        watcher_, &MountWatcher::changed, this, [this] { handle(Event::change); }, Qt::QueuedConnection);
}

VolumeMonitor::~VolumeMonitor() {
    ejecting_.waitForDone();
    recording_.waitForDone();
}

std::vector<VolumeInfo> VolumeMonitor::external() const {
    std::vector<VolumeInfo> list;
    std::copy_if(volumes_.begin(), volumes_.end(), std::back_inserter(list),
                 [](const VolumeInfo& v) { return v.isExternal(); });
    return list;
}

std::vector<VolumeInfo> VolumeMonitor::archiveTargets() const {
    std::vector<VolumeInfo> list;
    std::copy_if(volumes_.begin(), volumes_.end(), std::back_inserter(list),
                 [](const VolumeInfo& v) { return v.isArchiveTarget(); });
    return list;
}

std::optional<VolumeInfo> VolumeMonitor::mounted(const QString& uuid) const {
    const auto it =
        std::find_if(volumes_.begin(), volumes_.end(), [&](const VolumeInfo& v) { return v.uuid == uuid; });
    if (it == volumes_.end()) return std::nullopt;
    return *it;
}

void VolumeMonitor::clearCardInserted() {
    if (!cardInserted_) return;
    cardInserted_.reset();
    emit cardInsertedChanged();
}

void VolumeMonitor::refresh() {
    std::vector<VolumeInfo> list = VolumeInfo::mounted();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const VolumeInfo& a, const VolumeInfo& b) {
        if (a.isRoot != b.isRoot) return b.isRoot;
        return collator.compare(a.name, b.name) < 0;
    });
    volumes_ = std::move(list);
    emit volumesChanged();

    for (const VolumeInfo& volume : volumes_) {
        if (!volume.isExternal()) continue;
        recording_.start([record = record_, volume] {
            try {
                record(volume);
            } catch (const std::exception& error) {
                // Nothing waits for a record; the next refresh records the drive again.
                qWarning("Could not record the drive %s: %s", qUtf8Printable(volume.name), error.what());
            }
        });
    }
}

QString VolumeMonitor::ejectFailure(const QString& name, const std::exception_ptr& error) {
    QString reason = errorMessage(error);
    // Without the full stop udisks and our layer end theirs with, since the sentence goes on.
    while (reason.endsWith(u'.'))
        reason.chop(1);
    QString advice;
    switch (DriveEject::failureOf(error).value_or(DriveEject::Failure::refused)) {
    case DriveEject::Failure::busy:
        advice = QStringLiteral(" Close any file manager windows or apps using it and try again.");
        break;
    case DriveEject::Failure::serviceUnreachable:
        advice = QStringLiteral(" Check that the disk service (udisks2) is running, then try again.");
        break;
    case DriveEject::Failure::refused:
    case DriveEject::Failure::notEjectable:
    case DriveEject::Failure::noTool: // its text says what to install
        break;
    }
    return QStringLiteral("Couldn't eject %1: %2.").arg(name, reason) + advice;
}

void VolumeMonitor::eject(const VolumeInfo& volume) {
    const QString mountPoint = volume.url.toLocalFile();
    const QString name = volume.name;
    // The destructor waits for this task, so the monitor outlives it; the queued refresh and report
    // are dropped if the monitor goes before the main thread gets to them.
    ejecting_.start([this, mountPoint, name] {
        std::optional<QString> failure;
        try {
            DriveEject::eject(mountPoint);
        } catch (...) {
            failure = ejectFailure(name, std::current_exception());
        }
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                refresh();
                if (failure) emit ejectFailed(*failure);
            },
            Qt::QueuedConnection);
    });
}

void VolumeMonitor::handle(Event event) {
    refresh();
    if (event == Event::mount) {
        std::optional<VolumeInfo> card;
        for (const VolumeInfo& volume : volumes_) {
            if (known_.count(volume.uuid) || (volume.isInternal && !volume.isRemovable) || volume.isDiskImage)
                continue;
            if (volume.looksLikeCameraCard()) card = volume; // the last new card in the list wins
        }
        if (card) {
            cardInserted_ = card;
            emit cardInsertedChanged();
        }
    }
    rememberKnown();
}

void VolumeMonitor::rememberKnown() {
    known_.clear();
    for (const VolumeInfo& volume : volumes_)
        known_.insert(volume.uuid);
}
