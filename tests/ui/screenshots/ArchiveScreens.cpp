// The archive screen's form in its states: empty, a drive chosen, the second copy, card mode, each
// warning, the removal confirmation and the drive format help; real drives where they can be
// mounted.
#include "Screens.h"

#include "../ArchiveViewTestSupport.h"
#include "support/GeneratedMedia.h"
#include "ui/archive/ArchiveForm.h"
#include "ui/archive/DriveFormatHelp.h"

#include <QDir>
#include <QPainter>
#include <QScrollArea>

#include <unistd.h>

using EventLoop::waitUntil;

namespace {

// The screen as it is now, the whole column (not only what the window shows), or the dialog in
// front when there is one.
void snap(std::vector<Shot>& shots, ArchiveBench& bench, const char* state, QWidget* front = nullptr) {
    bench.settled();
    EventLoop::run(30);
    // The whole column, also what lies below the window's edge.
    QWidget* target = front ? front : bench.view->findChild<QScrollArea*>("scroll")->widget();
    auto label = std::make_unique<QLabel>();
    label->setPixmap(target->grab());
    // A label would otherwise shrink to a part of the screen and crop the picture.
    label->setFixedSize(label->pixmap().size());
    shots.push_back({QString::fromLatin1(state), std::move(label), {}});
}

void scenes(std::vector<Shot>& shots) {
    ArchiveBench bench;
    bench.view->resize(900, 900);
    snap(shots, bench, "empty");
    if (!bench.openShoot()) return;
    snap(shots, bench, "cull");

    if (!TestDrives::whyUnavailable({Kind::Ext4, Kind::Tmpfs}).isEmpty()) return;
    TestDrive a = TestDrives::ext4("Archive A", 64);
    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    bench.monitor.refresh();
    bench.pressCard("destinationCards", a);
    snap(shots, bench, "drive-chosen");
    bench.toggle("mirror", true);
    bench.pressCard("mirrorCards", b);
    snap(shots, bench, "mirror-on");
    bench.toggle("mirror", false);

    // The removal confirmation over the screen.
    bench.archive.setDeleteAfterVerify(true);
    bench.click("archive");
    if (auto* box = SheetDriving::waitForDialog<QMessageBox>()) {
        EventLoop::run(50);
        auto label = std::make_unique<QLabel>();
        QPixmap composed = bench.view->grab(QRect(0, 0, bench.view->width(), 500));
        {
            QPainter p(&composed);
            const QPixmap dialog = box->grab();
            p.fillRect(composed.rect(), QColor(0, 0, 0, 40));
            p.drawPixmap((composed.width() - dialog.width()) / 2, 40, dialog);
        }
        label->setPixmap(composed);
        label->setFixedSize(composed.size());
        shots.push_back({QStringLiteral("confirmation"), std::move(label), {}});
        box->reject();
        waitUntil([&] { return !bench.view->confirmDelete(); });
    }
    bench.archive.setDeleteAfterVerify(false);

    // Not enough room, first for the destination, then for the second copy.
    TestDrive full = TestDrives::tmpfs("Full", 8);
    ArchiveBench::fill(full, 0);
    bench.monitor.refresh();
    bench.pressCard("destinationCards", full);
    snap(shots, bench, "no-room");
    bench.pressCard("destinationCards", a);
    bench.toggle("mirror", true);
    bench.pressCard("mirrorCards", full);
    snap(shots, bench, "no-room-second-copy");
    bench.toggle("mirror", false);

    // A destination inside the source.
    bench.archive.setCustomDestination(Url::fromPath(bench.shoot.path()));
    bench.archive.setSubfolder(QString());
    snap(shots, bench, "inside-source");
    bench.pressCard("destinationCards", a);

    // A FAT32 stick holding a folder with a video too big for it.
    if (TestDrives::whyUnavailable({Kind::Fat32}).isEmpty()) {
        TempFolder clips;
        QFile clip(clips.file("CLIP0001.MOV"));
        if (clip.open(QIODevice::WriteOnly)) {
            clip.write(patternBytes(1 << 20));
            clip.resize(ArchiveForm::fat32Limit);
            clip.close();
        }
        TestDrive stick = TestDrives::fat32("STICK", 32);
        bench.monitor.refresh();
        bench.archive.chooseFolder(Url::fromPath(clips.path()), false);
        waitUntil([&] { return !bench.archive.preparingFolder(); });
        bench.pressCard("destinationCards", stick);
        snap(shots, bench, "fat32");
    }

    // Card mode, with the card offered as its own second copy.
    if (TestDrives::whyUnavailable({Kind::ExfatCard}).isEmpty()) {
        TestDrive card = TestDrives::exfatCard("CARD", 64);
        QDir().mkpath(card.path("DCIM/100TEST"));
        for (int i = 1; i <= 3; ++i)
            GeneratedMedia::writeJpeg(card.path(QStringLiteral("DCIM/100TEST/IMG_%1.JPG").arg(i)),
                                      QSize(160, 120), i);
        bench.monitor.refresh();
        bench.archive.chooseFolder(card.url(), true);
        waitUntil([&] { return !bench.archive.preparingFolder(); });
        bench.pressCard("destinationCards", a);
        snap(shots, bench, "card-mode");
        bench.toggle("mirror", true);
        bench.pressCard("mirrorCards", card);
        snap(shots, bench, "card-as-second-copy");
        bench.toggle("mirror", false);
        bench.archive.setSourceMode(ArchiveModel::SourceMode::session);
    }

    // A folder whose every picture has a name that isn't valid UTF-8: all of them left out.
    TempFolder strange;
    const QString picture = GeneratedMedia::writeJpeg(strange.file("seed.jpg"), QSize(64, 48), 1);
    for (int i = 1; i <= 7; ++i) {
        const QByteArray name =
            QFile::encodeName(strange.path()) + "/caf\xe9_" + QByteArray::number(i) + ".JPG";
        if (::link(QFile::encodeName(picture).constData(), name.constData()) != 0) return;
    }
    QFile::remove(picture);
    bench.archive.chooseFolder(Url::fromPath(strange.path()), false);
    waitUntil([&] { return !bench.archive.preparingFolder(); });
    snap(shots, bench, "folder-left-out");
    bench.archive.setSourceMode(ArchiveModel::SourceMode::session);
}

} // namespace

std::vector<Shot> archiveScreen(ShotContext&) {
    std::vector<Shot> shots;
    scenes(shots);
    auto help = std::make_unique<DriveFormatHelp>();
    shots.push_back({QStringLiteral("format-help"), std::move(help), {}});
    return shots;
}
