// app_screenshots <folder>: writes <folder>/app-*.png: the main window listing mounted test drives,
// each drive's menu and the camera-card prompt.
// app_screenshots --drives-run <program> <output>: runs the program with `--snapshot <output>` over
// the same drives, mounts the card a second after it starts, and passes its output and status on.
// app_screenshots --check <png> <width> <height>: fails unless the file is a PNG at least that
// large that is not one flat colour.
// The first two mount their drives in a mount namespace of their own (as root).
#include "analysis/ImageAnalyzer.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "cull/CullSession.h"
#include "media/ThumbnailProvider.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "platform/volumes/SystemVolumes.h"
#include "selftest/Shoot.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"
#include "ui/common/Animations.h"
#include "ui/common/Presenter.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

QTextStream err(stderr);

// The drives a user might have plugged in: a backup disk, an old FAT32 stick and a scratch disk.
struct Drives {
    TestDrive backup = TestDrives::ext4(QStringLiteral("Backup 2024"), 64);
    TestDrive stick = TestDrives::fat32(QStringLiteral("OLD_STICK"), 64);
    TestDrive scratch = TestDrives::tmpfs(QStringLiteral("Scratch"), 32);
};

bool save(QWidget& widget, const QString& file) {
    widget.ensurePolished();
    if (!widget.grab().save(file)) {
        err << "cannot write " << file << "\n";
        return false;
    }
    QTextStream(stdout) << file << "\n";
    return true;
}

QString slug(const QString& name) {
    QString s = name.toLower();
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return s;
}

int shoot(const QString& folder) {
    QDir().mkpath(folder);
    Drives drives;
    QTemporaryDir scratch;
    SelfTest::buildShoot(QUrl::fromLocalFile(scratch.filePath(QStringLiteral("Shoot"))));

    CullSession session;
    VolumeMonitor volumes([](const VolumeInfo&) {});
    ArchiveModel archive;
    LibraryModel library;
    MainWindow window(session, volumes, archive, library);
    RootView& root = *window.rootView();
    session.open({QUrl::fromLocalFile(scratch.filePath(QStringLiteral("Shoot")))});
    window.show();
    const bool ready = EventLoop::waitUntil([&] {
        if (session.phase() != CullSession::Phase::ready) return false;
        for (const VolumeInfo& v : volumes.volumes())
            if (!root.looksLikeCard(v.uuid)) return false;
        return true;
    });
    if (!ready) err << "the window never became ready\n";
    // A first cull comes up with its space summary; the window is shown here without it, and the
    // card prompt would wait behind it.
    session.setShowSpaceSummary(false);
    int failures = ready ? 0 : 1;
    EventLoop::run(300);
    if (!save(window, folder + QStringLiteral("/app-window-drives.png"))) ++failures;

    for (const VolumeInfo& volume : volumes.volumes()) {
        std::unique_ptr<QMenu> menu(root.driveMenu(volume));
        menu->adjustSize();
        if (!save(*menu, folder + QStringLiteral("/app-menu-") + slug(volume.name) + QStringLiteral(".png")))
            ++failures;
    }

    TestDrive card = TestDrives::exfatCard(QStringLiteral("EOS_DIGITAL"), 64);
    QMessageBox* prompt = nullptr;
    EventLoop::waitUntil([&] {
        prompt = qobject_cast<QMessageBox*>(Presenter::of(&window).current());
        return prompt && prompt->isVisible();
    });
    if (!prompt) {
        err << "the card prompt never showed\n";

        return failures + 1;
    }
    EventLoop::run(300);
    if (!save(*prompt, folder + QStringLiteral("/app-card-prompt.png"))) ++failures;
    prompt->reject();
    EventLoop::waitUntil([&] { return !volumes.cardInserted(); });
    for (const VolumeInfo& volume : volumes.volumes()) {
        if (volume.url != card.url()) continue;
        EventLoop::waitUntil([&] { return root.looksLikeCard(volume.uuid).has_value(); });
        std::unique_ptr<QMenu> menu(root.driveMenu(volume));
        menu->adjustSize();
        if (!save(*menu, folder + QStringLiteral("/app-menu-card.png"))) ++failures;
    }
    if (!save(window, folder + QStringLiteral("/app-window-card.png"))) ++failures;

    // A run to the scratch disk has ended and its result stands on the archive screen; the card
    // offloaded then brings up the card's own form.
    const std::vector<MediaItem> picks(session.items().begin(), session.items().begin() + 2);
    ArchiveOptions options(QUrl::fromLocalFile(drives.scratch.path(QStringLiteral("Brindlow Archive"))));
    options.makePreviews = false;
    options.writeDriveIndex = false;
    archive.run(picks, options, volumes, {});
    EventLoop::waitUntil([&] { return !archive.running(); });
    root.setSection(AppSection::archive);
    EventLoop::run(300);
    if (!save(window, folder + QStringLiteral("/app-window-run-ended.png"))) ++failures;
    for (const VolumeInfo& volume : volumes.volumes()) {
        if (volume.url != card.url()) continue;
        std::unique_ptr<QMenu> menu(root.driveMenu(volume));
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Offload This Card…")) action->trigger();
    }
    EventLoop::waitUntil([&] { return !archive.preparingFolder(); });
    EventLoop::run(300);
    if (!save(window, folder + QStringLiteral("/app-window-card-offload.png"))) ++failures;
    return failures;
}

int drivesRun(const QString& program, const QString& shot) {
    Drives drives;
    // The child learns which mounts are test drives from the environment it starts with, so the
    // card is made first, taken out, and named there before it comes back at the same place.
    TestDrive card = TestDrives::exfatCard(QStringLiteral("EOS_DIGITAL"), 64);
    card.unmount();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString removable = QString::fromLatin1(SystemVolumes::kTestRemovableMounts);
    env.insert(removable, env.value(removable) + u':' + card.mountPoint());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray output;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray more = child.readAllStandardOutput();
        output += more;
        std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
        std::fflush(stdout);
    });
    child.start(program, {QStringLiteral("--snapshot"), shot});
    if (!child.waitForStarted()) {
        err << "cannot start " << program << "\n";
        return 1;
    }
    // The card comes in a second after the window is up (the run starts when it first shows), so
    // that the program sees it arrive rather than find it at its start.
    if (!EventLoop::waitUntil([&] { return output.contains("snapshot: started"); })) {
        err << program << " never showed its window\n";
        child.kill();
        child.waitForFinished();
        return 1;
    }
    EventLoop::run(1000);
    card.mountAgain();
    if (!EventLoop::waitUntil([&] { return child.state() == QProcess::NotRunning; })) {
        child.kill();
        child.waitForFinished();
        err << program << " did not finish\n";
        return 1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

int check(const QString& file, int width, int height) {
    const QImage image(file, "png");
    if (image.isNull()) {
        err << file << ": missing or not a PNG\n";
        return 1;
    }
    if (image.width() < width || image.height() < height) {
        err << file << ": " << image.width() << "x" << image.height() << ", under " << width << "x" << height
            << "\n";
        return 1;
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (pixels.pixel(x, y) != first) return 0;
    err << file << ": blank\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && QByteArray(argv[1]) == "--check")
        return check(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    TestDrives::enterPrivateMountNamespace(); // while the process has a single thread
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool run = args.value(0) == QStringLiteral("--drives-run");
    if (args.isEmpty() || (run && args.size() != 3)) {
        err << "usage: app_screenshots <folder> | --drives-run <program> <output>\n";
        return 2;
    }
    const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4, TestDrives::Kind::Fat32,
                                                    TestDrives::Kind::ExfatCard, TestDrives::Kind::Tmpfs});
    if (!why.isEmpty()) {
        err << "no test drives here: " << why << "\n";
        return 1;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Animations::setEnabled(false);
    ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());
    try {
        return run ? drivesRun(args[1], args[2]) : shoot(args[0]);
    } catch (const std::exception& e) {
        err << "failed: " << e.what() << "\n";
        return 1;
    }
}
