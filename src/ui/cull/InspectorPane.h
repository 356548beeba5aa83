// The cull workspace's right-hand pane: everything about the selected item, with its flag, rating,
// quality, issues, group and file actions.
#pragma once

#include "media/MediaItem.h"

#include <QStackedWidget>

#include <optional>

class CullSession;
class ElidedLabel;
class FlagButtons;
class FlowChips;
class GroupStrip;
class QLabel;
class QPushButton;
class QScrollArea;
class QualityBlock;
class RoundedThumb;

// Follows the session's selection and the selected item's fields: one set of widgets is filled in
// place and shown or hidden element by element, so moving through the grid never rebuilds the pane
// and the preview keeps its picture until the next one arrives. With nothing selected, or a
// selection no longer in the cull, it shows the empty state. It changes the cull only through the
// session's operations; "Show in File Manager" and "Open" hand the item's files to the desktop.
// Buttons never take keyboard focus, so the cull's keys keep working after a click. Main thread;
// the session must outlive the pane.
class InspectorPane : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr int paneWidth = 340;

    explicit InspectorPane(CullSession& session, QWidget* parent = nullptr);

    // The item shown, none in the empty state.
    const std::optional<MediaItem>& item() const { return item_; }
    bool showsEmptyState() const;
    // The item's files as the file manager is asked to show them: the primary file, then its
    // companions.
    static QStringList revealedFiles(const MediaItem& item);

private:
    void refresh();
    void fill(const MediaItem& item);

    CullSession& session_;
    std::optional<MediaItem> item_;

    QWidget* empty_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    RoundedThumb* preview_ = nullptr;
    FlagButtons* flags_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* date_ = nullptr;
    ElidedLabel* camera_ = nullptr;
    QLabel* pixelSize_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* travelsWith_ = nullptr;
    QualityBlock* quality_ = nullptr;
    FlowChips* issues_ = nullptr;
    QWidget* junk_ = nullptr;
    QLabel* junkText_ = nullptr;
    QWidget* archived_ = nullptr;
    QLabel* archivedText_ = nullptr;
    QLabel* looksLike_ = nullptr;
    GroupStrip* group_ = nullptr;
    QWidget* inPhotos_ = nullptr;
    QWidget* fileActions_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* compare_ = nullptr;
};
