// The cull section with nothing to cull: every way to start one, the saved culls, the keys and the
// session's last message.
#pragma once

#include "cull/SessionStore.h"
#include "media/VolumeInfo.h"

#include <QScrollArea>
#include <QString>

#include <vector>

class CullSession;
class QLabel;
class QPushButton;
class QVBoxLayout;
class VolumeMonitor;

// Holds no state but the Photos scope sheet while it is up (a child, so it goes with the view). The
// drives, the saved culls and the message follow VolumeMonitor::external(), the session's recent
// culls and its last message as they change. Return anywhere in the window opens the folder
// chooser while the view is shown. Dropped files are the cull section's (CullView). Main thread; the
// session and the monitor must outlive the view.
class WelcomeDropView : public QScrollArea {
    Q_OBJECT
public:
    WelcomeDropView(CullSession& session, VolumeMonitor& volumes, QWidget* parent = nullptr);

    // The folder and file chooser shared with the workspace's "Open" menu: a cull of what the user
    // chose, in the chooser's order; nothing when they cancel. Waits in the chooser's own loop.
    static void chooseFoldersToCull(CullSession& session, QWidget* parent);

    // "<used> used" for a volume: its capacity less its free space, in ByteFormat's words.
    static QString usedText(const VolumeInfo& volume);
    // "<count> items · <reviewed> reviewed · <saved>", the date told relative to `now`.
    static QString summaryDetail(const SessionStore::Summary& summary, const QDateTime& now);

    // Shown parts, for tests and screenshots.
    QWidget* drivesSection() const { return drives_; }
    QWidget* savedSection() const { return saved_; }
    QLabel* message() const { return message_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* photosButton() const { return photos_; }
    // One button per drive and per saved cull, in the order shown.
    const std::vector<QPushButton*>& driveButtons() const { return driveButtons_; }
    const std::vector<QPushButton*>& resumeButtons() const { return resumeButtons_; }
    const std::vector<QPushButton*>& forgetButtons() const { return forgetButtons_; }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void showPhotos();
    void fitLabels();
    void refreshDrives();
    void refreshSaved();
    void refreshMessage();

    CullSession& session_;
    VolumeMonitor& volumes_;
    QPushButton* choose_ = nullptr;
    QPushButton* photos_ = nullptr;
    QWidget* drives_ = nullptr;
    QVBoxLayout* driveRows_ = nullptr;
    QWidget* saved_ = nullptr;
    QVBoxLayout* savedRows_ = nullptr;
    QLabel* message_ = nullptr;
    std::vector<QPushButton*> driveButtons_;
    std::vector<QPushButton*> resumeButtons_;
    std::vector<QPushButton*> forgetButtons_;
    std::vector<QLabel*> wrapping_;
    bool photosShown_ = false;
};
