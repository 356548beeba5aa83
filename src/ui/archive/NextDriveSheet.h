// The sheet that asks for another drive when a spanning archive run has filled its drive, and the
// follower that presents it whenever the archive model asks.
#pragma once

#include "media/VolumeInfo.h"
#include "models/ArchiveModel.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <vector>

class CullSession;
class QLabel;
class QVBoxLayout;
class VolumeMonitor;

// A window-modal sheet for one request of the archive model. It answers only through
// ArchiveModel::continueOn(): a drive to carry on, or none ("Stop Here"). Any other way out would
// leave the engine's thread waiting, so it has no close button and ignores Escape and close
// requests; it closes itself once the model's request is no longer its own (answered, stopped, the
// run ended, or replaced by a newer request). The drives are listed afresh on every change of the
// mounted volumes. Made on the heap (it deletes itself once closed when it never showed). Main
// thread; the models must outlive it.
class NextDriveSheet : public QDialog {
    Q_OBJECT
public:
    // Drives must have more than this free to be offered.
    static constexpr qint64 minimumFreeBytes = Q_INT64_C(268'435'456);

    // The archive targets that can take the rest of the run, in their order: never one named like
    // the full drive, one with 256 MiB free or less, one whose identity is in `avoid` (a drive the
    // run already holds, the second copy's included, or one the items come from).
    static std::vector<VolumeInfo> offered(const std::vector<VolumeInfo>& targets, const QString& fullDrive,
                                           const QSet<QString>& avoid);
    // The identities of the volumes holding these folders: for each path the mounted volume whose
    // mount point is the longest prefix of it. Pure: reads nothing on disk.
    static QSet<QString> volumesHolding(const QStringList& paths, const std::vector<VolumeInfo>& volumes);

    // `sourcePaths`: the folders the run's items come from (their volumes are never offered).
    NextDriveSheet(ArchiveModel& archive, VolumeMonitor& volumes,
                   const ArchiveModel::NextDriveRequest& request, QStringList sourcePaths,
                   QWidget* parent = nullptr);

    const ArchiveModel::NextDriveRequest& request() const { return request_; }
    // The drives offered now.
    const std::vector<VolumeInfo>& drives() const { return drives_; }

    // Does nothing: the sheet ends only with an answer.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshDrives();
    void followRequest();
    void leave();

    ArchiveModel& archive_;
    VolumeMonitor& volumes_;
    ArchiveModel::NextDriveRequest request_;
    QStringList sourcePaths_;
    std::vector<VolumeInfo> drives_;
    bool leaving_ = false;

    QLabel* waiting_ = nullptr;
    QVBoxLayout* driveList_ = nullptr;
};

// Watches the archive model for next-drive requests and presents a NextDriveSheet for each new one
// through the window's Presenter; the sheet closes itself when its request goes. The folders the
// items come from are taken from the archive screen's source (`archive.sourceItems(session)`) as a
// run starts, which is the run the screen started. Made by whoever hosts the archive screen, as a
// child of a widget in the window the sheet belongs to. Main thread.
class NextDriveFollower : public QObject {
    Q_OBJECT
public:
    NextDriveFollower(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session, QWidget* host);

    // The sheet of the pending request, if one was made.
    NextDriveSheet* sheet() const { return sheet_; }

    // The folders the items of `items` come from: their source roots, standardised and resolved of
    // symbolic links, each once.
    static QStringList sourcePaths(const std::vector<MediaItem>& items);

private:
    void requestChanged();

    ArchiveModel& archive_;
    VolumeMonitor& volumes_;
    CullSession& session_;
    QWidget* host_;
    QStringList runSources_;
    QPointer<NextDriveSheet> sheet_;
};
