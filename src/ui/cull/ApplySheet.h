// The sheet in which the user carries out a cull: where rejects go, sidecars, then removing the
// rejects or copying the keepers to a folder.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class CullSession;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

class ElidedLabel;

// Gathers choices only; the work is CullSession::applyRejects or CullSession::copyPicks, which
// return at once and report in the bottom bar after the sheet has closed. Each showing is a new
// sheet with the Trash chosen, no folder and no sidecars. Window-modal over `parent`; Return presses
// "Remove <total> Rejects" while it is enabled, Escape closes without applying. Main thread; the
// session must outlive the sheet.
class ApplySheet : public QDialog {
    Q_OBJECT
public:
    explicit ApplySheet(CullSession& session, QWidget* parent = nullptr);

    // Makes a fresh sheet over `parent`, opens it and deletes it once closed.
    static ApplySheet* present(CullSession& session, QWidget* parent);

    // The destination folder for file rejects, ending in "_Brindlow Rejected"; absent until chosen.
    const std::optional<QString>& folder() const { return folder_; }

private:
    void refresh();
    void chooseRejectFolder();
    void copyKeepers();
    void removeRejects();
    qint64 total() const;
    qint64 photoRejects() const;

    CullSession& session_;
    std::optional<QString> folder_;

    QLabel* summary_ = nullptr;
    QWidget* photosNotice_ = nullptr;
    QLabel* photosNoticeText_ = nullptr;
    QWidget* destination_ = nullptr;
    QRadioButton* trash_ = nullptr;
    QRadioButton* chosenFolder_ = nullptr;
    QWidget* folderRow_ = nullptr;
    ElidedLabel* folderText_ = nullptr;
    QWidget* sidecarRow_ = nullptr;
    QCheckBox* writeXMP_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* remove_ = nullptr;
};
