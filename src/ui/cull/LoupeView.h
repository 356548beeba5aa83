// The loupe: the selected item as large as the workspace allows, on a dark backdrop, with a bar
// naming it, its place in its group and its flag.
#pragma once

#include "media/MediaItem.h"

#include <QWidget>

#include <optional>

class CullSession;
class ElidedLabel;
class QLabel;
class QPushButton;
class ThumbView;

// Shows the session's selected item and follows the selection and the item's fields, so flagging
// from the keyboard or moving through the grid changes it at once. Whether the loupe is open is the
// workspace's state, not the loupe's: a double click anywhere or "Close" emits `closeRequested`, and
// the workspace removes the loupe. Keys are left to the workspace (its key map closes the loupe on
// Esc), so the loupe binds none of its own and one Esc press never closes twice. Changes nothing in
// the cull. Main thread; the session must outlive the loupe.
class LoupeView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 picturePixels = 2600;

    explicit LoupeView(CullSession& session, QWidget* parent = nullptr);

    // The item shown; none while nothing (or nothing still in the cull) is selected.
    const std::optional<MediaItem>& item() const { return item_; }

    // "Burst 3/5": the group kind's label and the item's place among all of the group's member ids,
    // counting members no longer in the cull; an item missing from the list counts as first.
    static QString groupChipText(const MediaItem& item, const MediaGroup& group);

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();
    void place();

    CullSession& session_;
    std::optional<MediaItem> item_;
    ThumbView* picture_ = nullptr;
    QWidget* bar_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* chip_ = nullptr;
    QWidget* best_ = nullptr;
    QWidget* keep_ = nullptr;
    QWidget* reject_ = nullptr;
    QLabel* keys_ = nullptr;
    QPushButton* close_ = nullptr;
};
