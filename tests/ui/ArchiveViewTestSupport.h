// What the archive screen's tests and pictures share: the four models over a private catalog, the
// demonstration shoot as the cull, the screen in a window, and ways to drive it as a user would.
#pragma once

#include "PhotoLibraryDialogsTestSupport.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "cull/SessionRun.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "selftest/Shoot.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"
#include "ui/archive/ArchiveView.h"
#include "ui/archive/DriveCard.h"
#include "ui/common/ElidedLabel.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

using Kind = TestDrives::Kind;

class ArchiveBench {
public:
    ArchiveBench() {
        SheetDriving::settle();
        view = std::make_unique<ArchiveView>(session, monitor, archive, libraryModel);
        view->resize(900, 1100);
        view->show();
    }
    ~ArchiveBench() {
        view.reset();
        session.setSettings(CullSettings{});
        SessionRun::drain();
    }

    // The demonstration shoot, culled.
    bool openShoot() {
        if (SelfTest::buildShoot(Url::fromPath(shoot.path())) != 0) return false;
        return SessionRun::openToReady(session, shoot.path());
    }

    // The screen as drawn once the models' changes have arrived.
    ArchiveView& settled() {
        QCoreApplication::processEvents();
        view->refresh();
        return *view;
    }
    const ArchiveForm::State& state() { return settled().state(); }

    template <typename T = QWidget> T* find(const QString& name) {
        return SheetDriving::child<T>(view.get(), name);
    }
    bool shown(const QString& name) { return settled(), find(name)->isVisibleTo(view.get()); }
    QString text(const QString& name) { return settled(), find<QLabel>(name)->text(); }
    QString elided(const QString& name) { return settled(), find<ElidedLabel>(name)->text(); }
    void click(const QString& name) {
        settled();
        QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
        settled();
    }
    void toggle(const QString& name, bool on) {
        settled();
        auto* box = find<QCheckBox>(name);
        if (box->isChecked() != on) SheetDriving::press(box);
        settled();
    }
    QPushButton* archiveButton() { return settled(), find<QPushButton>("archive"); }

    QString uuidOf(const TestDrive& drive) {
        monitor.refresh();
        for (const VolumeInfo& volume : monitor.volumes())
            if (volume.url == drive.url()) return volume.uuid;
        ADD_FAILURE() << "not listed: " << drive.mountPoint().toStdString();
        return {};
    }
    // The card of `drive` in the destination grid ("destinationCards") or the second-copy grid
    // ("mirrorCards"); null when it is not offered there.
    DriveCard* card(const char* grid, const TestDrive& drive) {
        settled();
        const QString uuid = uuidOf(drive);
        for (DriveCard* found : find(QString::fromLatin1(grid))->findChildren<DriveCard*>())
            if (found->volume().uuid == uuid && !found->isHidden()) return found;
        return nullptr;
    }
    void pressCard(const char* grid, const TestDrive& drive) {
        DriveCard* found = card(grid, drive);
        ASSERT_NE(found, nullptr) << drive.mountPoint().toStdString() << " is not offered in " << grid;
        QTest::mouseClick(found, Qt::LeftButton);
        settled();
    }

    // Answers the next folder chooser with `folder` through its confirm button `confirm`; an empty
    // folder cancels it. The chooser's title lands in `title`.
    void answerChooser(const QString& folder, const QString& confirm, QString* title = nullptr) {
        SheetDriving::whenModal<QFileDialog>([folder, confirm, title](QFileDialog* dialog) {
            if (title) *title = dialog->windowTitle();
            if (folder.isEmpty()) return dialog->reject();
            SheetDriving::chooseIn(dialog, folder, confirm);
        });
    }

    // Writes files until `drive` has at most `leave` bytes free (0: until it is full).
    static void fill(const TestDrive& drive, qint64 leave) {
        QFile file(drive.path(QStringLiteral("filler-%1.bin").arg(QDateTime::currentMSecsSinceEpoch())));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write filler");
        const QByteArray block(64 * 1024, 'x');
        for (;;) {
            const qint64 free = VolumeInfo::from(drive.url())->freeBytes;
            if (free <= leave) break;
            const qint64 chunk = std::min<qint64>(block.size(), std::max<qint64>(4096, free - leave));
            if (file.write(block.constData(), chunk) != chunk) break;
            file.flush();
        }
        file.close();
    }

    TempFolder shoot;
    CullSession session;
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    LibraryModel libraryModel;
    std::unique_ptr<ArchiveView> view;
};

class ArchiveViewFixture : public ::testing::Test, protected ArchiveBench {};
