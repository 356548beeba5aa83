// Answers "Check for Updates…" on a system where this copy has no update source.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Debian ships no update framework for this program and no update feed is configured, so a check
// can only say so: it sends nothing and never claims the copy is current.
namespace UpdateChecker {

// The version of this copy ("0.1.0").
QString version();
// The box's main text and its explanation.
QString title();
QString explanation();

// Shows the answer window-modal over `window` through its presenter; returns the box. Main thread.
QMessageBox* checkForUpdates(QWidget* window);

} // namespace UpdateChecker
