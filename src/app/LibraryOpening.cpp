/*
 * Opens the shared catalog at start-up and turns an AppError into an exit status, after telling
 * the user why.
 */
#include "app/LibraryOpening.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

// Headless runs (scripts, snapshots, tests) have nobody to close a dialog; the terminal serves.
bool hasScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

} // namespace

namespace LibraryOpening {

std::optional<int> openOrExplain() {
    try {
        // Only AppError is handled here; an exception of another type passes on to the caller.
        Catalog::openShared();
        return std::nullopt;
    } catch (const AppError& error) {
        // Printed before the dialog, because exec() blocks until the user closes it.
        std::fprintf(stderr, "%s\n", error.what());
        if (hasScreen()) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Brindlow"),
                            QStringLiteral("Brindlow did not start."), QMessageBox::Ok);
            box.setObjectName(QStringLiteral("libraryRefusedBox"));
            box.setInformativeText(error.message());
            box.exec();
        }
        return EXIT_FAILURE;
    }
}

} // namespace LibraryOpening
