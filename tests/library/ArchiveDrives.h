// Real loop ext4 archive drives and a catalog on a real file that records items copied onto them
// with verified copies, row for row as an archive run records them.
#pragma once

#include "archive/Archiver.h"
#include "archive/RunRecords.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class ArchiveDrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
        a.emplace(TestDrives::ext4("Archive A", 32));
        b.emplace(TestDrives::ext4("Archive B", 32));
        aUUID = volumeOf(*a).uuid;
        bUUID = volumeOf(*b).uuid;
        for (TestDrive* drive : {&*a, &*b})
            catalog.upsertVolume(volumeOf(*drive).uuid, volumeOf(*drive).name, 0, 0);
    }

    static VolumeInfo volumeOf(const TestDrive& drive) {
        const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
        if (!volume) throw std::runtime_error("no volume at " + drive.mountPoint().toStdString());
        return *volume;
    }

    // One file of an item: its name on the drive and its bytes.
    struct File {
        QString name;
        QByteArray bytes;
    };

    // Copies the item `files` (main file first) into `folder` on `drive` and records it there, as
    // a run does; a later `captured` is listed first. Returns the asset as the catalog reads it.
    CatalogAsset archive(TestDrive& drive, const QString& folder, const std::vector<File>& files,
                         qint64 captured = 1'700'000'000) {
        const TempFolder source;
        std::vector<QUrl> urls;
        for (const File& file : files)
            urls.push_back(Url::fromPath(source.write(file.name, file.bytes)));
        QDir().mkpath(drive.path(folder));
        Archiver archiver(catalog);
        std::vector<std::vector<Archiver::CopyResult>> results;
        for (const QUrl& url : urls)
            results.push_back(archiver.copyVerified(
                url, std::vector<QUrl>{Url::fromPath(drive.path(folder + '/' + url.fileName()))}, {}));
        MediaItem item(urls.front(), std::vector<QUrl>(urls.begin() + 1, urls.end()), MediaKind::photo,
                       files.front().bytes.size(), 0, QDateTime::fromSecsSinceEpoch(captured, Qt::UTC),
                       QDateTime::currentDateTimeUtc(), std::nullopt);
        const Archiver::ItemSource itemSource{std::nullopt, std::nullopt, false, urls};
        recordAsRun(catalog, item, itemSource, {Archiver::Target(drive.url(), volumeOf(drive))}, results);
        return assetAt(volumeOf(drive).uuid, folder + '/' + files.front().name);
    }

    CatalogAsset assetAt(const QString& volumeUUID, const QString& relPath) {
        for (const CatalogAsset& asset : catalog.assets(volumeUUID))
            if (asset.relPath == relPath) return asset;
        throw std::runtime_error("no asset at " + relPath.toStdString());
    }

    // Every mounted drive by identity, as the program finds them.
    static std::map<QString, QUrl> mounts() {
        std::map<QString, QUrl> map;
        for (const VolumeInfo& volume : VolumeInfo::mounted())
            map[volume.uuid] = volume.url;
        return map;
    }

    static QByteArray read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
        return file.readAll();
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }

    // Changes one byte in place, as a failing drive does, keeping the size.
    static void flipByte(const QString& path) {
        QByteArray bytes = read(path);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
        write(path, bytes);
    }

    // The entries of a folder, hidden ones included.
    static QStringList entries(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    const TempFolder data;
    Catalog catalog{Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite"))};
    std::optional<TestDrive> a;
    std::optional<TestDrive> b;
    QString aUUID;
    QString bUUID;
};
