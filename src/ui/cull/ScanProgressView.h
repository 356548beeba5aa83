// The cull section while a cull is being built from nothing: how far the work has come, and Cancel.
#pragma once

#include <QWidget>

class CullSession;
class QLabel;
class QProgressBar;
class QPushButton;

// Holds no state: the bar, the status line and the count line are read from the session whenever
// one of them changes. The bar runs without a value (range 0–0) while the session reports no total.
// "Cancel" calls CullSession::cancel(). Main thread; the session must outlive the view.
class ScanProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ScanProgressView(CullSession& session, QWidget* parent = nullptr);

    QProgressBar* bar() const { return bar_; }
    QLabel* status() const { return status_; }
    // Hidden while the total is 0.
    QLabel* countLine() const { return count_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void refresh();

    CullSession& session_;
    QProgressBar* bar_;
    QLabel* status_;
    QLabel* count_;
    QPushButton* cancel_;
};
