// The cull screen while the cull holds items: filter bar, grid and inspector, bottom bar, the loupe
// and compare overlays, the toolbar, the apply and space summary sheets, and the keyboard.
#pragma once

#include "ui/cull/CullKeyMap.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class ApplySheet;
class BottomBar;
class CompareView;
class CullGrid;
class CullSession;
class FilterBar;
class InspectorPane;
class LoupeView;
class QAction;
class QLabel;
class QSlider;
class QToolBar;
class QToolButton;
class SpaceSummaryView;

// Keeps only view state (loupe, showApply, columns, focus); everything shown is read from the
// session and every action is a session operation. A new workspace starts with the loupe closed and
// 5 columns until the grid has measured itself.
//
// Keys: the workspace takes focus when first shown and again when a compare closes. Key presses in
// it (on itself or any widget inside, except the compare view and text fields) go to CullKeyMap
// before the widget sees them, so the grid's list cannot eat arrows, Space or Return; the presses
// the map handles are claimed ahead of the window's shortcuts, repeats of a held key are
// swallowed, and a press the map leaves goes on as usual, up to the window. While a compare is open
// every key is the compare view's.
//
// The toolbar belongs to the workspace and goes with it, wherever the window has put it. Main
// thread; the session must outlive the workspace.
class CullWorkspace : public QWidget {
    Q_OBJECT
public:
    explicit CullWorkspace(CullSession& session, QWidget* parent = nullptr);
    ~CullWorkspace() override;

    // "<title> — <n> items": the cull's title and the number of all its items, filter or not (this
    // desktop's title bars have no subtitle).
    static QString windowTitleFor(const CullSession& session);

    // For the window to host while the workspace shows.
    QToolBar* toolBar() const;

    // ---- view state ----
    bool loupe() const { return view_.loupe; }
    void setLoupe(bool loupe);
    bool showApply() const { return showApply_; }
    void setShowApply(bool show);
    int columns() const { return view_.columns; }
    // The keyboard focus is on the workspace or a widget inside it.
    bool focused() const;

    // ---- what shows now ----
    bool loupeShown() const;
    bool compareShown() const;

    // Parts, for tests, screenshots and benchmarks.
    CullGrid* grid() const { return grid_; }
    FilterBar* filterBar() const { return filterBar_; }
    BottomBar* bottomBar() const { return bottomBar_; }
    CompareView* compareView() const { return compare_; }
    LoupeView* loupeView() const { return loupe_; }
    InspectorPane* inspector() const { return inspector_; }
    QWidget* busyIndicator() const { return busy_; }
    QSlider* thumbSlider() const { return slider_; }
    QToolButton* openButton() const { return open_; }
    QAction* freeUpSpaceAction() const { return freeUp_; }
    QAction* compareAction() const { return compareAction_; }
    QAction* autoCullAction() const { return autoCull_; }
    QAction* applyAction() const { return apply_; }
    ApplySheet* applySheet() const;
    SpaceSummaryView* spaceSummarySheet() const;

signals:
    void loupeChanged(bool loupe);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void buildToolBar();
    void refreshToolBar();
    void refreshTitle();
    void syncOverlays();
    void layOverlays();
    void followSpaceSummary();
    void compareChanged();
    // Puts the key filter on `widget` and everything inside it, except other windows and the compare.
    void routeKeys(QWidget* widget);
    bool routesKeysFrom(QObject* watched) const;

    CullSession& session_;
    CullKeyMap::ViewState view_;
    bool showApply_ = false;
    bool shownOnce_ = false;
    bool compareWasOpen_ = false;

    FilterBar* filterBar_ = nullptr;
    QWidget* mainArea_ = nullptr;
    CullGrid* grid_ = nullptr;
    InspectorPane* inspector_ = nullptr;
    LoupeView* loupe_ = nullptr;
    CompareView* compare_ = nullptr;
    BottomBar* bottomBar_ = nullptr;

    QPointer<QToolBar> toolBar_;
    QToolButton* open_ = nullptr;
    QWidget* busy_ = nullptr;
    QAction* busyAction_ = nullptr;
    QLabel* busyText_ = nullptr;
    QSlider* slider_ = nullptr;
    QAction* freeUp_ = nullptr;
    QAction* compareAction_ = nullptr;
    QAction* autoCull_ = nullptr;
    QAction* apply_ = nullptr;

    QPointer<ApplySheet> applySheet_;
    QPointer<SpaceSummaryView> spaceSheet_;
};
