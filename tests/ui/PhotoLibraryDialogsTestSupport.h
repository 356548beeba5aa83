// Driving real sheets and dialogs in tests: an English locale with animations off, finding child
// widgets by name, and answering the modal dialog that a click brings up.
#pragma once

#include "support/EventLoop.h"
#include "ui/common/Animations.h"
#include "ui/common/ElidedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace SheetDriving {

// Counts read "1,234" and nothing moves on its own.
inline void settle() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Animations::setEnabled(false);
}

template <typename T = QWidget> T* child(const QObject* parent, const QString& name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error("no child named " + name.toStdString());
    return found;
}

// Clicks a check box or radio button on its indicator, which a click in the middle of a wide one
// would miss.
inline void press(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// The modal dialog in front, when it is a T.
template <typename T = QDialog> T* frontDialog() {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Once a T is the modal dialog in front (also inside a nested event loop that a click started),
// calls `answer` with it. The poll stops after answering.
template <typename T = QDialog> void whenModal(std::function<void(T*)> answer) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        T* dialog = frontDialog<T>();
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

// Chooses `folder` in an open folder chooser through its own confirm button `confirm`, so that the
// button's label is checked too. The chooser lists folders on a thread of its own, and a listing
// that lands after a name was typed can take the name back, leaving the chooser to answer with the
// folder around it. So the folder is entered rather than typed, and the button is pressed only
// once the chooser would answer with exactly that folder: the check and the press happen in one
// turn of the loop, where no listing can land between them.
inline void chooseIn(QFileDialog* dialog, const QString& folder, const QString& confirm) {
    dialog->setDirectory(folder);
    const QStringList wanted{QDir::cleanPath(folder)};
    if (!EventLoop::waitUntil([&] { return dialog->selectedFiles() == wanted; })) {
        ADD_FAILURE() << "the chooser would answer " << dialog->selectedFiles().join(", ").toStdString()
                      << ", not " << folder.toStdString();
        return dialog->reject();
    }
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == confirm && button->isEnabled()) return button->click();
    ADD_FAILURE() << "no enabled \"" << confirm.toStdString() << "\" button in the folder chooser";
    dialog->reject();
}

// Answers the next folder chooser with `folder`, or cancels it when `folder` is empty.
inline void chooseInNextFolderDialog(const QString& folder, QString* message = nullptr) {
    whenModal<QFileDialog>([folder, message](QFileDialog* dialog) {
        if (message) *message = dialog->windowTitle();
        if (folder.isEmpty()) return dialog->reject();
        chooseIn(dialog, folder, QStringLiteral("Choose"));
    });
}

// Waits until the modal dialog in front is a T; null when none came.
template <typename T = QDialog> T* waitForDialog() {
    T* found = nullptr;
    EventLoop::waitUntil([&] { return (found = frontDialog<T>()) != nullptr; });
    return found;
}

} // namespace SheetDriving
