// Answering a modal dialog from a test: the function runs on the dialog once it is the active modal
// widget, inside the dialog's own event loop, so tests drive the real dialogs.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ModalAnswer {

// Arms `answer` for the next modal widget to come up; call before the code that opens it. A dialog
// that never shows leaves the answer unrun (the test sees that through its own checks).
inline void next(std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(60'000); // a guard against a hang, not a speed limit
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && !deadline->hasExpired()) return;
        poll->stop();
        poll->deleteLater();
        if (modal) answer(modal);
    });
    poll->start();
}

} // namespace ModalAnswer
