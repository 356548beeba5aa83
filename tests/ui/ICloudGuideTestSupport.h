// What the guide's tests and pictures share: a real photo library with old and recent items, the
// four models the guide works with, and driving the guide's steps.
#pragma once

#include "PhotoLibraryDialogsTestSupport.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "media/PhotosSource.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TestDrives.h"
#include "ui/archive/ICloudGuide.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <vector>

using Kind = TestDrives::Kind;

// One asset imported into the test library, with the files it was made from.
struct Imported {
    QString id;
    QStringList files;
    bool old = false;
};

// The guide's world, usable by tests and by the screenshot program alike: made with the dialogs'
// hooks installed and a shown window to open the guide over; gone with the guide closed, the
// two-drive rule back at its default (the settings are saved, and the next session would read
// them) and the searches finished.
class GuideBench {
public:
    GuideBench() {
        SheetDriving::settle();
        PhotoLibraryDialogs::install();
        window.resize(900, 700);
        window.show();
    }
    ~GuideBench() {
        if (guide) delete guide;
        session.setSettings(CullSettings{});
        for (int round = 0; round < 3; ++round) {
            CullPools::user().waitForDone();
            QCoreApplication::processEvents();
        }
    }

    // Five items from 30 months ago (three JPEGs, a HEIC and a Live Photo pair) and two from 40 days
    // ago.
    void fillLibrary() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDateTime old = now.addMonths(-30);
        const QDateTime recent = now.addDays(-40);
        const QString in = library.scratch("in");
        for (int i = 1; i <= 3; ++i)
            add({{PhotoResourceType::photo,
                  GeneratedMedia::writeJpeg(in + QStringLiteral("/OLD_%1.JPG").arg(i), QSize(160, 120), i),
                  {}}},
                old);
        const QString heic = GeneratedMedia::writeHeic(in + "/OLD_4.HEIC", QSize(128, 96));
        if (heic.isEmpty()) ADD_FAILURE() << "heif-enc made no HEIC";
        add({{PhotoResourceType::photo, heic, {}}}, old);
        const QString still = GeneratedMedia::writeJpeg(in + "/OLD_LIVE.JPG", QSize(160, 120), 9);
        const QString motion = GeneratedMedia::writeMov(in + "/OLD_LIVE.MOV", QSize(64, 48), 0.5);
        if (motion.isEmpty()) ADD_FAILURE() << "ffmpeg made no movie";
        add({{PhotoResourceType::photo, still, {}}, {PhotoResourceType::pairedVideo, motion, {}}}, old);
        for (int i = 1; i <= 2; ++i)
            add({{PhotoResourceType::photo,
                  GeneratedMedia::writeJpeg(in + QStringLiteral("/NEW_%1.JPG").arg(i), QSize(160, 120),
                                            20 + i),
                  {}}},
                recent);
    }
    void add(std::vector<PhotoResourceCreation> resources, const QDateTime& created) {
        Imported asset;
        for (const PhotoResourceCreation& resource : resources)
            asset.files << resource.path;
        asset.old = created < QDateTime::currentDateTimeUtc().addMonths(-24);
        asset.id = library.import(TestPhotoLibrary::asset(std::move(resources), created));
        imported.push_back(asset);
    }
    std::vector<Imported> olds() const {
        std::vector<Imported> found;
        for (const Imported& asset : imported)
            if (asset.old) found.push_back(asset);
        return found;
    }
    QSet<QString> oldIDs() const {
        QSet<QString> ids;
        for (const Imported& asset : olds())
            ids << asset.id;
        return ids;
    }
    qint64 oldBytes() const {
        qint64 sum = 0;
        for (const Imported& asset : olds())
            for (const QString& file : asset.files)
                sum += QFileInfo(file).size();
        return sum;
    }

    // The two-drive rule, as the settings window sets it.
    void setTwoCopies(bool on) {
        CullSettings settings = session.settings();
        settings.requireTwoCopies = on;
        session.setSettings(settings);
    }

    ICloudGuide* open() {
        guide = ICloudGuide::present(archive, monitor, session, &libraryModel, &window);
        return guide;
    }
    // The sheet has been closed (and, opened by present(), deleted).
    bool gone() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !guide || !guide->isVisible();
    }
    template <typename T = QWidget> T* find(const char* name) {
        return SheetDriving::child<T>(guide.data(), QString::fromLatin1(name));
    }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    bool shown(const char* name) { return find(name)->isVisible(); }

    // Presses "Find in Photos" with `months` shown and waits for the search to end.
    bool search(int months) {
        find<QSpinBox>("months")->setValue(months);
        click("findInPhotos");
        return EventLoop::waitUntil([&] { return !guide->loading(); });
    }

    // The picker's rows as shown.
    QStringList rows(const char* picker) {
        QStringList texts;
        auto* box = find<QComboBox>(picker);
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }
    // Picks the row showing `name`, as the user would.
    void choose(const char* picker, const QString& name) {
        auto* box = find<QComboBox>(picker);
        const int index = box->findText(name);
        ASSERT_GE(index, 0) << name.toStdString() << " is not offered";
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    bool archiveEnabled() { return find<QPushButton>("archive")->isEnabled(); }

    // Presses "Archive and free space…" and answers the confirmation.
    void confirm(bool archiveAndRemove) {
        click("archive");
        auto* box = SheetDriving::waitForDialog<QMessageBox>();
        ASSERT_NE(box, nullptr) << "no confirmation";
        EXPECT_EQ(box->text(), QStringLiteral("Archive, then remove the verified items from Photos?"));
        auto* go = box->findChild<QPushButton*>(QStringLiteral("archiveAndRemove"));
        ASSERT_NE(go, nullptr);
        EXPECT_EQ(go->text(), QStringLiteral("Archive and remove verified items"));
        QTest::mouseClick(archiveAndRemove ? go : box->button(QMessageBox::Cancel), Qt::LeftButton);
        EventLoop::waitUntil([&] { return !guide->confirming(); });
    }

    // Waits for the run's result, answering the library's deletion question with `remove`.
    bool finish(bool remove) {
        return EventLoop::waitUntil([&] {
            if (auto* asked = SheetDriving::frontDialog<PhotoLibraryDialogs::DeletionDialog>())
                QTest::mouseClick(asked->findChild<QPushButton*>(remove ? "delete" : "cancel"),
                                  Qt::LeftButton);
            return guide->final().has_value() && !archive.running();
        });
    }

    QString uuidOf(const TestDrive& drive) {
        monitor.refresh();
        for (const VolumeInfo& volume : monitor.volumes())
            if (volume.url == drive.url()) return volume.uuid;
        ADD_FAILURE() << "not listed: " << drive.mountPoint().toStdString();
        return {};
    }

    static QByteArray digest(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result();
    }
    // The digests of the regular files below `folder`.
    static QSet<QByteArray> digestsBelow(const QString& folder) {
        QSet<QByteArray> found;
        QDirIterator walk(folder, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            found << digest(walk.next());
        return found;
    }
    // Whether every file of the old items lies, byte for byte, below `folder`.
    bool holdsTheOldItems(const QString& folder) {
        const QSet<QByteArray> there = digestsBelow(folder);
        for (const Imported& asset : olds())
            for (const QString& file : asset.files)
                if (!there.contains(digest(file))) return false;
        return true;
    }

    QSet<QString> recentlyDeletedIDs() {
        QSet<QString> ids;
        for (const PhotoAsset& asset : library.library().recentlyDeleted())
            ids << asset.localIdentifier;
        return ids;
    }
    QSet<QString> liveIDs() {
        QSet<QString> ids;
        for (const PhotoAsset& asset : library.library().fetchAssets())
            ids << asset.localIdentifier;
        return ids;
    }

    TestPhotoLibrary library;
    std::vector<Imported> imported;
    CullSession session;
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    LibraryModel libraryModel;
    QWidget window;
    QPointer<ICloudGuide> guide;
};

class GuideFixture : public ::testing::Test, protected GuideBench {};
