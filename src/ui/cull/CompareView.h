// The compare overlay: up to four pictures of the cull side by side at one shared zoom and pan,
// with focus peaking and flagging from the keyboard.
#pragma once

#include "media/MediaItem.h"

#include <QPointF>
#include <QUuid>
#include <QWidget>

#include <vector>

class CullSession;
class ComparePane;
class QAbstractButton;
class QLabel;

// Main thread only. The view shows the items of `CullSession::compareIDs()` that still resolve, each
// in a pane kept by item id, so a pane keeps its loaded picture while others come and go; its badges
// follow the session's items at once. It changes the cull only through `setFlag` with explicit ids
// and closes by emptying the compare list; showing and hiding it is the workspace's part (it lays
// the view over its main area while the list is non-empty). When the list empties, zoom, centre and
// peaking return to their starting values, so the next compare starts afresh.
//
// While shown the view holds keyboard focus and handles key presses itself, ahead of the window's
// shortcuts for the same keys (repeats of its own keys are swallowed, not repeated); a key it does
// not handle goes on to the window and its shortcuts.
class CompareView : public QWidget {
    Q_OBJECT
public:
    explicit CompareView(CullSession& session, QWidget* parent = nullptr);
    ~CompareView() override;

    // The shared view state.
    double zoom() const { return zoom_; }
    QPointF center() const { return center_; }
    bool peaking() const { return peaking_; }
    int active() const { return active_; }

    // compareIDs in order, resolved through the session; ids without an item are dropped.
    std::vector<MediaItem> items() const;
    // The panes in the order of items().
    const std::vector<ComparePane*>& panes() const { return panes_; }

    // Sets the shared zoom and centre for every pane; values that are not finite are refused, a
    // negative zoom counts as fit and the centre is kept to 0…1.
    void setView(double zoom, QPointF center);
    void setPeaking(bool on);
    void setActive(int index);
    // As the picker's segments: "Fit" (zoom 0, centre in the middle) or "100%" (centre kept).
    void chooseFit();
    void chooseHundredPercent();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What a key does here; false for a key the view leaves to the window.
    bool handleKey(const QKeyEvent& event, bool act);
    void flag(CullFlag flag, const std::vector<QUuid>& ids);
    void keepActiveRejectOthers();
    // Brings the panes, the title and the badges in line with the session.
    void sync();
    void syncHeader();
    void syncPanes();
    void close();

    CullSession& session_;
    double zoom_ = 0;
    QPointF center_{0.5, 0.5};
    bool peaking_ = false;
    int active_ = 0;

    std::vector<ComparePane*> panes_;
    QWidget* grid_ = nullptr;
    QLabel* title_ = nullptr;
    QAbstractButton* fit_ = nullptr;
    QAbstractButton* hundred_ = nullptr;
    QAbstractButton* peakingButton_ = nullptr;
    QAbstractButton* done_ = nullptr;
};
