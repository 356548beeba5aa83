// The archive screen: what to archive, the drive or folder that receives it, a second copy, names
// and options, and the start of a run; while a run exists, its progress in place of the form.
#pragma once

#include "ui/archive/ArchiveForm.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class ArchiveModel;
class CardGrid;
class CullSession;
class DriveCard;
class ElidedLabel;
class LibraryModel;
class ProgressPanel;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QVBoxLayout;
class SectionBox;
class VolumeMonitor;

// The screen keeps no copy of the models' data: every choice lives in the archive model, and what
// is shown is derived again (ArchiveForm::derive) after the models change. Changes arriving
// together are drawn once, in a later turn of the event loop; the editors are made once and only
// their values follow the model, a field's text only when it differs (so typing keeps the cursor).
//
// Deriving reads every item a start would archive and resolves paths on the disk, so it is done
// only for a form on show. A run's progress reports change only the progress panel, which follows
// them by itself; an input of the form that changes while the panel stands in its place leaves the
// form stale, and it is derived once when it comes back.
//
// A run starts only from a fresh derivation: pressing "Archive" or confirming the removal of
// originals checks the start conditions again at that moment and archives the items of that moment,
// so a drive unplugged or a library job begun meanwhile starts nothing.
//
// Sheets and alerts go through the window's Presenter. The four models must outlive the screen.
// Main thread.
class ArchiveView : public QWidget {
    Q_OBJECT
public:
    ArchiveView(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
                QWidget* parent = nullptr);
    ~ArchiveView() override;

    // The section's toolbar: it has none.
    QToolBar* toolBar() const { return nullptr; }

    // What the screen shows now (as of its last drawing).
    const ArchiveForm::State& state() const { return state_; }
    // The removal confirmation is on screen.
    bool confirmDelete() const { return confirmDelete_; }
    // The drive format help is on screen.
    bool showFormats() const { return showFormats_; }

    // Derives and draws the models' current state now, the form's too while the progress panel
    // stands in its place (changes otherwise draw in the next turn of the loop).
    void refresh();

    // The archive button: asks to confirm when originals are to be removed, else starts.
    void archivePressed();
    // Opens the drive format help.
    void openFormatHelp();

    QStackedWidget* pages() const { return pages_; }

signals:
    // The user asked to search the library for what was archived.
    void goToLibrary();
    // After each drawing.
    void refreshed();

private:
    void build();
    QWidget* buildHeader();
    void buildSourceSection(SectionBox* box);
    void buildDestinationSection(SectionBox* box);
    void buildMirrorSection(SectionBox* box);
    QWidget* buildStartRow();
    QWidget* buildProgressPage();
    void connectModels();
    void scheduleRefresh();
    // Whether the form is to be derived and drawn when it is not on show.
    enum class HiddenForm { left, drawn };
    // Shows the form or the panel, as archive.progress says; derives and draws a stale form when it
    // is on show, or when `hidden` asks for it.
    void draw(HiddenForm hidden);

    void refreshSource();
    void refreshDestination();
    void refreshMirror();
    void refreshStart();
    void syncCards(CardGrid* grid, QWidget* host, std::vector<DriveCard*>& cards,
                   const std::vector<VolumeInfo>& volumes, const std::optional<QString>& selected,
                   void (ArchiveView::*choose)(const QString& uuid));

    void chooseSourceFolder();
    void chooseOtherFolder();
    void chooseDestination(const QString& uuid);
    void chooseMirror(const QString& uuid);
    void confirmRemoval();
    // Starts a run when the conditions hold now; answers whether it started.
    bool startIfPossible();
    void start(const std::vector<MediaItem>& items);

    CullSession& session_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;
    LibraryModel& library_;

    ArchiveForm::State state_;
    bool confirmDelete_ = false;
    bool showFormats_ = false;
    bool refreshPending_ = false;
    // An input of the form changed since it was last derived.
    bool formStale_ = true;

    QStackedWidget* pages_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* progressPage_ = nullptr;

    // Section 1.
    QButtonGroup* sourcePicker_ = nullptr;
    QWidget* sessionSource_ = nullptr;
    QCheckBox* includeUnflagged_ = nullptr;
    QLabel* sessionSummary_ = nullptr;
    QWidget* photosNote_ = nullptr;
    QLabel* noCull_ = nullptr;
    QWidget* folderSource_ = nullptr;
    ElidedLabel* folderPath_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QWidget* reading_ = nullptr;
    QLabel* folderSummary_ = nullptr;
    QWidget* cardNote_ = nullptr;
    QWidget* leftOutNote_ = nullptr;
    QLabel* leftOutText_ = nullptr;
    QWidget* placeholdersNote_ = nullptr;
    QLabel* placeholdersText_ = nullptr;

    // Section 2.
    QLabel* noDrives_ = nullptr;
    QWidget* destinationCards_ = nullptr;
    CardGrid* destinationGrid_ = nullptr;
    std::vector<DriveCard*> destinationCardList_;
    QWidget* destinationFat_ = nullptr;
    QLabel* destinationFatText_ = nullptr;
    QPushButton* otherFolder_ = nullptr;
    ElidedLabel* customPath_ = nullptr;
    QWidget* subfolderRow_ = nullptr;
    QLineEdit* subfolder_ = nullptr;
    QComboBox* layoutPicker_ = nullptr;
    QCheckBox* spanning_ = nullptr;
    QLabel* spanningNote_ = nullptr;

    // Section 3.
    QCheckBox* mirrorToggle_ = nullptr;
    QWidget* mirrorBody_ = nullptr;
    QLabel* noMirror_ = nullptr;
    QWidget* mirrorCards_ = nullptr;
    CardGrid* mirrorGrid_ = nullptr;
    std::vector<DriveCard*> mirrorCardList_;
    QWidget* mirrorFat_ = nullptr;
    QLabel* mirrorFatText_ = nullptr;

    // Sections 4 and 5: filled by their own widgets.
    SectionBox* namingBox_ = nullptr;
    SectionBox* optionsBox_ = nullptr;

    // The start row and the warnings under it.
    ElidedLabel* destinationText_ = nullptr;
    QPushButton* archiveButton_ = nullptr;
    QWidget* insideWarning_ = nullptr;
    QLabel* spaceWarning_ = nullptr;
    QLabel* mirrorSpaceWarning_ = nullptr;

    // The run's progress, shown in place of the form while a run exists.
    ProgressPanel* progressPanel_ = nullptr;
};
