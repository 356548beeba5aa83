/*
 * Answers a check for updates with a message box whose text is fixed apart from the version
 * compiled into the program.
 */
#include "app/UpdateChecker.h"

#include "ui/common/Presenter.h"

#include <QMessageBox>

namespace UpdateChecker {

QString version() {
    return QStringLiteral(BRINDLOW_VERSION);
}

QString title() {
    return QStringLiteral("Brindlow %1 is installed.").arg(version());
}

QString explanation() {
    return QStringLiteral("No update source is configured, so this copy cannot check for updates. Updates "
                          "come from wherever Brindlow was installed from.");
}

QMessageBox* checkForUpdates(QWidget* window) {
    // A child of `window`, so the box is deleted with that window at the latest, and the object
    // name lets it be found among the window's children.
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("updateBox"));
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    box->setIcon(QMessageBox::Information);
    box->setText(title());
    box->setInformativeText(explanation());
    box->setStandardButtons(QMessageBox::Ok);
    Presenter::of(window).present(box);
    return box;
}

} // namespace UpdateChecker
