// A library model over a real catalog file in the test's private data folder, with the helpers to
// fill the catalog and to wait for the model's background work by state.
#pragma once

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/TempFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

// Stands in for the desktop's handler of file URLs while it exists, so that nothing is launched:
// opening a file, and revealing one without a file manager (the folder is opened), land here.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    OpenedURLs() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedURLs() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

class LibraryFixture : public ::testing::Test {
protected:
    LibraryFixture() {
        // No desktop session: revealing falls back to opening the folder, into OpenedURLs.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }

    // Lets every piece of background work the model started, and every step it hands back to the
    // main thread (which may start more), run to its end.
    // The model's chains are a few steps deep (a repair's check, its refresh, that refresh's
    // search), so a few rounds of "wait for the pools, then run the main thread's steps" end them.
    static void settle() {
        for (int round = 0; round < 12; ++round) {
            LibraryPools::reads().waitForDone();
            LibraryPools::jobs().waitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    static bool waitUntil(const std::function<bool()>& done) { return EventLoop::waitUntil(done); }

    // Records one item on `volume` at `relPath`, captured at `captured` (none: undated).
    qint64 add(const QString& volume, const QString& relPath, MediaKind kind = MediaKind::photo,
               std::optional<QDateTime> captured = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC),
               std::vector<QString> labels = {}, std::optional<QString> sha256 = std::nullopt) {
        return catalog.insert(Catalog::NewAsset{
            volume, relPath, kind, 1000, std::move(sha256), std::move(captured), std::nullopt, 4000, 3000,
            std::nullopt, std::move(labels), 0, std::nullopt, QString(), std::nullopt, std::nullopt});
    }

    static QString digestOf(const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Writes `bytes` under `root` at `relative`, making its folders.
    static void put(const QString& root, const QString& relative, const QByteArray& bytes) {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }

    static std::vector<qint64> ids(const std::vector<CatalogAsset>& assets) {
        std::vector<qint64> found;
        for (const CatalogAsset& asset : assets)
            found.push_back(asset.id);
        return found;
    }

    std::optional<CatalogVolume> driveRow(const QString& uuid) {
        for (const CatalogVolume& volume : catalog.volumes())
            if (volume.uuid == uuid) return volume;
        return std::nullopt;
    }

    std::optional<CatalogVolume> listed(const QString& uuid) const {
        for (const CatalogVolume& volume : model.volumes())
            if (volume.uuid == uuid) return volume;
        return std::nullopt;
    }

    // The catalog lives in the test's private data folder, a fresh one per test.
    const TempFolder data{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    Catalog catalog{Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite"))};
    LibraryModel model{catalog};
    OpenedURLs desktop;

    void TearDown() override { settle(); } // no work may outlive the catalog it reads
};
