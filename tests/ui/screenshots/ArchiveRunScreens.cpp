// Sections 4 and 5 of the archive screen, the progress panel and the next-drive sheet: the options
// with renaming and with the single-copy warning, a real spanning run on real drives (the panel while
// the sheet waits, the sheet waiting and offering a drive, the result), and a stopped run with its
// problems open.
#include "Screens.h"

#include "../PhotoLibraryDialogsTestSupport.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"
#include "ui/archive/ArchiveNamesSection.h"
#include "ui/archive/ArchiveOptionsSection.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/common/Colors.h"
#include "ui/common/SheetParts.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using EventLoop::waitUntil;

namespace {

// Adds a picture of the widget as it looks now. The label holds its own pixmap, so the widget may
// change or be destroyed afterwards, which lets one panel serve for several states.
void snap(std::vector<Shot>& shots, QWidget* widget, const char* state) {
    // Rows shown or hidden just now reach the size hints once their layout has run.
    EventLoop::run(30);
    // Dialogs keep the size they gave themselves; other widgets are fitted to their contents, so
    // rows that came or went leave no gap. The second run of the event loop lets the new size
    // reach the layout before the grab.
    if (!qobject_cast<QDialog*>(widget)) widget->adjustSize();
    EventLoop::run(30);
    auto label = std::make_unique<QLabel>();
    label->setPixmap(widget->grab());
    shots.push_back({QString::fromLatin1(state), std::move(label), {}});
}

// A titled section as the archive screen frames it, for pictures of the sections on their own.
QWidget* titled(const QString& title, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* label = new QLabel(title, box);
    QFont font = TextStyles::font(TextStyle::title3);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    column->addWidget(label);
    // The content arrives without a parent; from here the box owns it and deletes it.
    content->setParent(box);
    column->addWidget(content);
    return box;
}

// The parts a run needs, without the rest of the archive screen. The destructor's body runs while
// all three members are alive and puts the session's settings back to their defaults, so nothing
// the sections changed stays in them.
struct World {
    CullSession session;
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    ~World() { session.setSettings(CullSettings{}); }
};

// Two pictures of the same sections in different states. The small JPEGs, IMG_4811 and IMG_4812,
// give the archive a source with real names to rename.
void optionShots(std::vector<Shot>& shots, ShotContext& context) {
    World world;
    const QString folder = context.scratch + "/options";
    QDir().mkpath(folder);
    for (int i = 1; i <= 2; ++i)
        GeneratedMedia::writeJpeg(folder + QStringLiteral("/IMG_%1.JPG").arg(4810 + i), QSize(64, 48), i);
    world.archive.chooseFolder(Url::fromPath(folder), false);
    waitUntil([&] { return !world.archive.preparingFolder(); });

    // A page of both sections as the archive screen stacks them, made afresh for each state.
    const auto page = [&](const char* state) {
        // The page lives on the stack and takes its sections with it when the lambda returns; by
        // then snap has its picture. With the width fixed, fitting it to its contents changes only
        // the height.
        QWidget sections;
        sections.setFixedWidth(820);
        auto* column = new QVBoxLayout(&sections);
        column->addWidget(
            titled("4. Names & credits", new ArchiveNamesSection(world.archive, world.session), &sections));
        column->addWidget(
            titled("5. Options", new ArchiveOptionsSection(world.archive, world.session), &sections));
        sections.show();
        snap(shots, &sections, state);
    };
    // The options are set before page() builds the sections, so each picture shows them as they
    // first read the model.
    world.archive.setRenameEnabled(true);
    world.archive.setProjectName("Penwick-Wedding");
    world.archive.setCopyright("© 2026 Ann Penwick");
    world.archive.setKeywords("wedding, Hot Springs, family");
    world.archive.setMakePreviews(false);
    page("options-renaming");

    world.archive.setRenameEnabled(false);
    world.archive.setMakePreviews(true);
    world.archive.setDeleteAfterVerify(true);
    page("options-single-copy");
}

// One real run followed through its states: it fills the first drive, waits for another and
// completes there. Without tmpfs mounts no pictures are made. The order matters, as each state
// grows out of the one before.
void runShots(std::vector<Shot>& shots, ShotContext& context) {
    if (!TestDrives::whyUnavailable({TestDrives::Kind::Tmpfs}).isEmpty()) return;
    World world;
    const QString folder = context.scratch + "/run";
    QDir().mkpath(folder);
    // Noise hardly compresses, so four pictures are enough to overrun the small first drive and
    // make the run ask for a second.
    for (int i = 1; i <= 4; ++i)
        GeneratedMedia::writeNoisyJpeg(folder + QStringLiteral("/IMG_%1.JPG").arg(i), QSize(1600, 1200));
    world.archive.chooseFolder(Url::fromPath(folder), false);
    waitUntil([&] { return !world.archive.preparingFolder(); });
    world.archive.setMakePreviews(false);
    world.archive.setWriteDriveIndex(false);

    // Declared after world, so the window goes first and takes with it the panel and the follower,
    // which use world's parts.
    QWidget window;
    window.setFixedWidth(820);
    auto* column = new QVBoxLayout(&window);
    auto* panel = new ProgressPanel(world.archive, world.monitor, &window);
    column->addWidget(panel);
    // Opens the sheet by itself when the run needs another drive; nothing below asks for it.
    auto* follower = new NextDriveFollower(world.archive, world.monitor, world.session, &window);
    window.show();

    TestDrive full = TestDrives::tmpfs("Archive A", 72);
    // The new mount has to be in the monitor's list before it can be looked up there. The
    // destination is set by UUID, while the test drive is known by its mount point, so the loop
    // goes from one to the other.
    world.monitor.refresh();
    for (const VolumeInfo& volume : world.monitor.volumes())
        if (volume.url == full.url()) world.archive.setDestinationUUID(volume.uuid);
    world.archive.setAllowSpanning(true);
    world.archive.start(world.archive.sourceItems(world.session), world.monitor, world.session.settings(),
                        {});
    // The sheet is null until the run asks for a drive, hence the first check. If it never comes,
    // the pictures that depend on it are left out.
    if (!waitUntil([&] { return follower->sheet() && follower->sheet()->isVisible(); })) return;
    window.adjustSize();
    snap(shots, &window, "panel-waiting");
    NextDriveSheet* sheet = follower->sheet();
    snap(shots, sheet, "sheet-waiting");

    // Mounted only now, while the sheet is open, so that the same sheet is seen first waiting and
    // then offering a drive.
    TestDrive next = TestDrives::tmpfs("Archive C", 300);
    world.monitor.refresh();
    snap(shots, sheet, "sheet-offering");
    // The machine may have other drives on offer, so the button is picked by its text.
    for (QPushButton* button : sheet->findChildren<QPushButton*>("drive"))
        if (button->findChild<QLabel*>("name")->text() == "Continue on Archive C") button->click();
    waitUntil([&] { return !world.archive.running(); });
    window.adjustSize();
    snap(shots, &window, "panel-complete");

    // A stopped run with problems, opened: the record as a run leaves it.
    ArchiveProgress stopped = *world.archive.progress();
    stopped.cancelled = true;
    stopped.phase = "Stopped";
    // Matches the three errors listed below, so the count and the opened list agree.
    stopped.failed = 3;
    stopped.trashed = 1;
    stopped.freedBytes = 3'100'000;
    stopped.errors = {"IMG_5.JPG: Permission denied",
                      "IMG_6.JPG: the copy on Archive C read back differently",
                      "IMG_7.JPG: Input/output error"};
    // The record goes straight to the panel, with no run behind it.
    panel->display(stopped, false);
    panel->findChild<QToolButton*>("problemsToggle")->click();
    window.adjustSize();
    snap(shots, &window, "panel-stopped-problems");

    // A run refused before copying: the drive can't be written.
    TestDrive locked = TestDrives::tmpfs("Locked", 16);
    // Made read-only before the refresh, so that the monitor reads the drive as it will be when
    // the run starts.
    locked.setReadOnly(true);
    world.monitor.refresh();
    for (const VolumeInfo& volume : world.monitor.volumes())
        if (volume.url == locked.url()) world.archive.setDestinationUUID(volume.uuid);
    // The model still has spanning on from the first run.
    world.archive.setAllowSpanning(false);
    world.archive.start(world.archive.sourceItems(world.session), world.monitor, world.session.settings(),
                        {});
    waitUntil([&] { return !world.archive.running(); });
    window.adjustSize();
    snap(shots, &window, "panel-refused");
    locked.setReadOnly(false);
    // Called while the test drives are still mounted: they are locals too and go before the window
    // and world when the function returns.
    world.archive.shutdown();
}

} // namespace

// The option pictures come first and need no drives, so they are there even where runShots can't
// mount any.
std::vector<Shot> archiveRunScreen(ShotContext& context) {
    std::vector<Shot> shots;
    SheetDriving::settle();
    optionShots(shots, context);
    runShots(shots, context);
    return shots;
}
