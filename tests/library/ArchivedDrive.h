// A folder or mounted drive with archived files on it and a catalog on a real file that records them.
#pragma once

#include "archive/PlainAsset.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/TempFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <stdexcept>

class ArchivedDrive {
public:
    // `uuid` is the drive's identity in the catalog: a made-up one for a folder standing for a
    // drive, or a mounted drive's own.
    explicit ArchivedDrive(QString root, QString uuid = QStringLiteral("DRIVE-1"))
        : uuid(std::move(uuid)), root(std::move(root)) {
        QDir().mkpath(this->root);
        catalog->upsertVolume(this->uuid, QStringLiteral("Test Drive"), 0, 0);
    }

    static QString digestOf(const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Writes `bytes` at `relative` under the root and returns their digest.
    QString put(const QString& relative, const QByteArray& bytes) const {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
        return digestOf(bytes);
    }

    // Records an item at `relative` on this drive. Items are checked newest capture first, so a
    // lower `order` is examined earlier.
    qint64 record(const QString& relative, std::optional<QString> sha256, int order,
                  std::optional<QString> storedSha = std::nullopt) {
        Catalog::NewAsset asset = plainAsset(uuid, relative, MediaKind::photo, 1000, std::move(sha256));
        asset.captureDate = QDateTime::fromSecsSinceEpoch(1'700'000'000 - order * 60, Qt::UTC);
        asset.width = 4000;
        asset.height = 3000;
        asset.storedSha = std::move(storedSha);
        return catalog->insert(asset);
    }

    // Writes and records an item whose recorded digest is that of its bytes.
    qint64 archive(const QString& relative, const QByteArray& bytes, int order) {
        return record(relative, put(relative, bytes), order);
    }

    CatalogVolume volume() {
        for (const CatalogVolume& volume : catalog->volumes())
            if (volume.uuid == uuid) return volume;
        throw std::runtime_error("the drive has no row");
    }

    QUrl url() const { return Url::fromPath(root); }

    const QString uuid;
    const QString root;
    TempFolder data;
    std::unique_ptr<Catalog> catalog =
        std::make_unique<Catalog>(Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite")));
};
