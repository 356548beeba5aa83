// A window's sheets and alerts: one at a time, in order, however each one closes.
#include "ui/common/Presenter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a box without a parent and not yet shown, so the presenter has to attach it to the window
// itself. The Cancel button matters: a message box ignores Escape and the title bar's close unless
// it can tell which button stands for escape.
QDialog* alert(const QString& name) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, name, name, QMessageBox::Ok | QMessageBox::Cancel);
    box->setObjectName(name);
    return box;
}

struct Window {
    QMainWindow window;
    Window() {
        window.resize(400, 300);
        window.show();
    }
};

} // namespace

// Looks the presenter up through a child widget and through the window itself and expects the same
// object, so callers anywhere in a window share one queue.
TEST(Presenter, OneWindowHasOnePresenterAndItsSheetsAreWindowModal) {
    Window w;
    auto* child = new QWidget(&w.window);
    Presenter& presenter = Presenter::of(child);
    EXPECT_EQ(&presenter, &Presenter::of(&w.window));

    // The box starts with no parent, so the parent checked at the end can only have been set by
    // present().
    QPointer<QDialog> sheet = alert(QStringLiteral("first"));
    presenter.present(sheet);
    ASSERT_EQ(presenter.current(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &w.window);
}

// Five boxes are queued up front and each is then closed by a different route. After each close
// the next box must already be current, with no event loop run in between.
TEST(Presenter, ALaterAlertWaitsAndEachCloseRouteAnswersOnceInOrder) {
    Window w;
    Presenter& presenter = Presenter::of(&w.window);
    std::vector<std::pair<QString, int>> answers;
    auto record = [&](const QString& name) {
        // The name is copied because the returned handler outlives this call, while the list is
        // captured by reference so that all handlers append to one record.
        return [&answers, name](int result) { answers.emplace_back(name, result); };
    };

    QPointer<QDialog> first = alert(QStringLiteral("first"));
    QPointer<QDialog> second = alert(QStringLiteral("second"));
    QPointer<QDialog> third = alert(QStringLiteral("third"));
    QPointer<QDialog> dropped = alert(QStringLiteral("dropped"));
    QPointer<QDialog> fourth = alert(QStringLiteral("fourth"));
    presenter.present(first, record(QStringLiteral("first")));
    presenter.present(second, record(QStringLiteral("second")));
    presenter.present(third, record(QStringLiteral("third")));
    presenter.present(dropped, record(QStringLiteral("dropped")));
    presenter.present(fourth, record(QStringLiteral("fourth")));
    // Five were presented and the first is on screen, so four wait.
    EXPECT_EQ(presenter.waiting(), 4);
    EXPECT_FALSE(second->isVisible());

    delete dropped; // went away while waiting: never shown, never answered

    first->accept(); // a button
    ASSERT_EQ(presenter.current(), second);
    EXPECT_TRUE(second->isVisible());
    QTest::keyClick(second, Qt::Key_Escape); // Escape
    ASSERT_EQ(presenter.current(), third);
    QCloseEvent close; // the title bar's close
    QCoreApplication::sendEvent(third, &close);
    ASSERT_EQ(presenter.current(), fourth);
    // An arbitrary code, to show that the result reaches the handler unchanged and is not reduced
    // to accepted or rejected.
    fourth->done(7);
    EXPECT_EQ(presenter.current(), nullptr);
    EXPECT_EQ(presenter.waiting(), 0);

    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], std::make_pair(QStringLiteral("first"), int(QDialog::Accepted)));
    // Only the name is compared, since Escape presses the box's Cancel button and the result is
    // then that button's code.
    EXPECT_EQ(answers[1].first, QStringLiteral("second"));
    EXPECT_EQ(answers[2].first, QStringLiteral("third"));
    EXPECT_EQ(answers[2].second, int(QDialog::Rejected));
    EXPECT_EQ(answers[3], std::make_pair(QStringLiteral("fourth"), 7));

    // Deferred deletions run only when the event loop handles them, and no loop runs here, so they
    // are flushed by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull() && second.isNull() && third.isNull() && fourth.isNull());
}

TEST(Presenter, ASheetDeletedWhileShownLetsTheNextOneShow) {
    Window w;
    Presenter& presenter = Presenter::of(&w.window);
    QPointer<QDialog> first = alert(QStringLiteral("first"));
    QPointer<QDialog> second = alert(QStringLiteral("second"));
    presenter.present(first);
    presenter.present(second);
    // Destroys the box on screen without accepting or rejecting it, so the queue must notice the
    // destruction itself or the second box would wait forever.
    delete first;
    EXPECT_EQ(presenter.current(), second);
    EXPECT_TRUE(second->isVisible());
}
