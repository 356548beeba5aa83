// ui_screenshots <folder> [screen…]: writes <folder>/<screen>-<state>.png for every listed screen
// (all when none is named). Run under a real X server (xvfb-run) so fonts and pixel ratios are as a
// user has them.
#include "Screens.h"

#include "analysis/ImageAnalyzer.h"
#include "media/ThumbnailProvider.h"
#include "support/TestDrives.h"
#include "ui/common/Animations.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

int main(int argc, char** argv) {
    // Screens that archive mount their drives in a namespace of this process alone, which must be
    // entered while it still has a single thread.
    TestDrives::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        err << "usage: ui_screenshots <folder> [screen...]\n";
        return 2;
    }
    const QString folder = args.first();
    const QStringList wanted = args.mid(1);
    QDir().mkpath(folder);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Animations::setEnabled(false);
    ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());
    QTemporaryDir scratch;
    ShotContext context{scratch.path()};

    int failures = 0;
    for (const auto& [name, make] : screens()) {
        if (!wanted.isEmpty() && !wanted.contains(name)) continue;
        for (Shot& shot : make(context)) {
            QWidget& widget = *shot.widget;
            widget.adjustSize();
            widget.show();
            const QDeadlineTimer deadline(60'000);
            while ((shot.ready && !shot.ready()) && !deadline.hasExpired()) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                QThread::msleep(5);
            }
            QApplication::processEvents();
            const QString file = folder + u'/' + name +
                                 (shot.state.isEmpty() ? QString() : u'-' + shot.state) +
                                 QStringLiteral(".png");
            if (shot.ready && !shot.ready()) {
                err << "not ready in time: " << file << "\n";
                ++failures;
            }
            if (!widget.grab().save(file)) {
                err << "cannot write " << file << "\n";
                ++failures;
                continue;
            }
            out << file << "\n";
        }
    }
    return failures == 0 ? 0 : 1;
}
