// The main window's content: the sidebar and the screen of the chosen section, the camera-card
// prompt, the iCloud guide, the open-folder picker and the launch options.
#pragma once

#include "app/AppSection.h"
#include "app/LaunchOptions.h"
#include "app/SnapshotRun.h"
#include "media/VolumeInfo.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>

#include <functional>
#include <optional>

class ArchiveModel;
class CullSession;
class LibraryModel;
class QMenu;
class QStackedWidget;
class QToolBar;
class Sidebar;
class VolumeMonitor;

// Holds no engine logic: it shows what the models publish and calls their operations. The cull
// screen is made once; the archive and library screens are made afresh each time their section is
// chosen, and the one left is deleted. Sheets and alerts go through the window's presenter. Main
// thread; the models must outlive it.
//
// A section screen hands the main window its toolbar as a direct child QToolBar named
// "sectionToolBar" (offerToolBar() sets one up) and its title as its windowTitle.
class RootView : public QSplitter {
    Q_OBJECT
public:
    // Makes the screen of a section; the default makes the program's screens.
    using SectionFactory = std::function<QWidget*(AppSection)>;

    RootView(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
             LaunchOptions options = {}, QWidget* parent = nullptr);
    ~RootView() override;

    // None shows the cull screen with no sidebar row highlighted.
    std::optional<AppSection> section() const { return section_; }
    void setSection(std::optional<AppSection> section);

    // The screen on show.
    QWidget* screen() const;
    Sidebar* sidebar() const { return sidebar_; }

    // For tests: the screens made from here on come from `factory`; the cull screen is made anew.
    void setSectionFactory(SectionFactory factory);

    // Answers "Open Folder or Card…": the cull section, then the picker; chosen items open a cull.
    void openFolder();
    // Shows the iCloud guide as a sheet.
    void showICloudGuide();
    bool guideShown() const { return guideShown_; }

    // The drive's context menu, parented to this view; the caller pops it up or triggers its
    // actions. "Offload This Card…" appears once the drive is known to look like a camera card.
    QMenu* driveMenu(const VolumeInfo& volume);
    // Whether the drive looks like a camera card, as last read off the main thread; none while
    // that reading is under way or the drive is unknown.
    std::optional<bool> looksLikeCard(const QString& uuid) const;

    // The camera-card prompt on screen or waiting behind another sheet; null when none.
    QMessageBox* cardPrompt() const { return cardPrompt_; }
    // The snapshot run the launch options started; null when none.
    SnapshotRun* snapshotRun() const { return snapshot_; }

    // Makes `bar` the toolbar `section` hands to the main window.
    static void offerToolBar(QWidget* section, QToolBar* bar);
    // The toolbar a section screen offers, or null.
    static QToolBar* toolBarOf(QWidget* section);

signals:
    void sectionChanged();
    // Another screen came on show; `previous` (the screen left, if any) is deleted afterwards
    // unless it is the cull screen.
    void screenChanged(QWidget* screen, QWidget* previous);
    // The card-detection reading of the current drives has arrived.
    void cardsRead();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void goToLibrary();

private:
    enum class CardAnswer { notNow, offload, cullFirst };
    QWidget* makeSection(AppSection section);
    void showScreen();
    void applyLaunchOptions();
    void cardChanged();
    // Tells why a drive from the drives menu did not eject, in a sheet over the window.
    void showEjectFailure(const QString& message);
    void answerCard(CardAnswer answer);
    // Makes the card at `root` the archive screen's source and shows that screen, with the form
    // rather than a finished run's result.
    void offloadCard(const QUrl& root);
    void readCards();

    CullSession& session_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;
    LibraryModel& library_;
    LaunchOptions options_;
    SectionFactory factory_;

    std::optional<AppSection> section_ = AppSection::cull;
    Sidebar* sidebar_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QPointer<QWidget> cullScreen_;
    QPointer<QWidget> otherScreen_; // the archive or library screen, while one is shown
    bool shownOnce_ = false;
    bool guideShown_ = false;
    QPointer<QMessageBox> cardPrompt_;
    QPointer<SnapshotRun> snapshot_;
    QHash<QString, bool> cards_;
    quint64 cardReading_ = 0;
};
