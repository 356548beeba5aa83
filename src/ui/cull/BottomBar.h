// The status bar along the bottom of the cull workspace: the tally, the marked hint, the latest
// message, shrink and apply progress, and the "Apply…" button.
#pragma once

#include <QWidget>

class CullSession;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

class ElidedLabel;

// Holds no state of its own: every element is read from the session and redrawn when the session
// property behind it changes. Its outputs are `CullSession::cancelShrink()` ("Stop") and
// `applyRequested` ("Apply…"), on which the workspace presents the apply sheet. Main thread; the
// session must outlive the bar.
class BottomBar : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(CullSession& session, QWidget* parent = nullptr);

signals:
    void applyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    CullSession& session_;
    QLabel* keepers_ = nullptr;
    QLabel* rejects_ = nullptr;
    QLabel* unreviewed_ = nullptr;
    QLabel* markedHint_ = nullptr;
    QFrame* messageDivider_ = nullptr;
    ElidedLabel* message_ = nullptr;
    QLabel* shrinkText_ = nullptr;
    QProgressBar* shrinkProgress_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* applyStatus_ = nullptr;
    QProgressBar* applyProgress_ = nullptr;
    QPushButton* apply_ = nullptr;
};
