// A small library for the library screen's areas: three real drives (tmpfs) holding an item with
// copies on all three, a video at the top of a drive, a folder indexed without checksums and a
// bare item, previews for the pictures, and face groups named, unnamed and seen once.
#pragma once

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "support/TestDrives.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <optional>
#include <stdexcept>
#include <vector>

struct LibraryShelf {
    // The drives' identities, as the catalog and the volume monitor know them.
    QString a, b, c;
    // Rows: the trip picture on A (copies on B and C as well), the video at the top of A, the
    // picture indexed without checksums on B, and a picture on C with nothing but a checksum.
    qint64 tripA = 0, tripB = 0, tripC = 0, clip = 0, indexed = 0, bare = 0;
    // Face groups: "Mirel" (two pictures), an unnamed one (two pictures), "Ana" (one picture).
    qint64 mirel = 0, unnamed = 0, ana = 0;
    QString longText; // 500 characters of recognised text on the trip picture

    static QString uuidOf(const TestDrive& drive) {
        const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
        if (!volume) throw std::runtime_error("no volume at " + drive.mountPoint().toStdString());
        return volume->uuid;
    }

    static void put(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }

    // A preview picture: a coloured sky over a darker ground, so cells are told apart.
    static void preview(const Catalog& catalog, const QString& name, QColor sky, QSize size = {320, 240}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(sky);
        QPainter p(&image);
        p.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height() / 3), sky.darker(250));
        p.setBrush(QColor(255, 210, 60));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(size.width() * 3 / 4, size.height() / 4), size.height() / 8, size.height() / 8);
        p.end();
        const QString path = Url::path(*catalog.previewURL(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "JPEG", 90)) throw std::runtime_error("cannot write " + path.toStdString());
    }

    static std::vector<float> axis(int i) {
        std::vector<float> v(128, 0.f);
        v[size_t(i)] = 1.f;
        return v;
    }

    void fill(Catalog& catalog, const TestDrive& driveA, const TestDrive& driveB, const TestDrive& driveC) {
        a = uuidOf(driveA);
        b = uuidOf(driveB);
        c = uuidOf(driveC);
        catalog.upsertVolume(a, QStringLiteral("Archive A"), 0, 0);
        catalog.upsertVolume(b, QStringLiteral("Archive B"), 0, 0);
        catalog.upsertVolume(c, QStringLiteral("Archive C"), 0, 0);

        const QString tripSha(64, u'1'), clipSha(64, u'2'), bareSha(64, u'3');
        // Words, so the screenshots show it wrapped; cut at 500.
        while (longText.size() < 500)
            longText += QStringLiteral("TOTAL 42.50 EUR thank you for your visit ");
        longText.truncate(500);
        const auto insert = [&](const QString& volume, const QString& relPath, MediaKind kind,
                                std::optional<QString> sha, std::optional<QDateTime> captured, qint64 width,
                                qint64 height, std::optional<QString> camera, std::vector<QString> labels,
                                QString text, std::optional<QString> thumb) {
            return catalog.insert(Catalog::NewAsset{volume, relPath, kind, 2'500'000, std::move(sha),
                                                    std::move(captured), std::move(camera), width, height,
                                                    std::nullopt, std::move(labels), 0, std::move(thumb),
                                                    std::move(text), std::nullopt, std::nullopt});
        };
        const QDateTime trip(QDate(2026, 5, 2), QTime(10, 41));
        const QDateTime earlier(QDate(2025, 8, 14), QTime(18, 5));
        tripA = insert(a, QStringLiteral("Trip/2026-05-02/IMG_0001.JPG"), MediaKind::photo, tripSha, trip,
                       4000, 3000, QStringLiteral("X-T5"), {QStringLiteral("beach"), QStringLiteral("sky")},
                       longText, QStringLiteral("trip.jpg"));
        tripB = insert(b, QStringLiteral("Copies/IMG_0001.JPG"), MediaKind::photo, tripSha, trip, 4000, 3000,
                       QStringLiteral("X-T5"), {}, QString(), QStringLiteral("trip.jpg"));
        tripC = insert(c, QStringLiteral("Copies/IMG_0001.JPG"), MediaKind::photo, tripSha, trip, 4000, 3000,
                       QStringLiteral("X-T5"), {}, QString(), QStringLiteral("trip.jpg"));
        clip = insert(a, QStringLiteral("CLIP_0002.MOV"), MediaKind::video, clipSha, earlier, 1920, 1080,
                      std::nullopt, {}, QString(), QStringLiteral("clip.jpg"));
        indexed = insert(b, QStringLiteral("Indexed/Old Card/IMG_0003.JPG"), MediaKind::photo, std::nullopt,
                         earlier.addDays(-1), 3000, 2000, QStringLiteral("EOS R6"), {}, QString(),
                         QStringLiteral("indexed.jpg"));
        bare = insert(c, QStringLiteral("Loose/scan.png"), MediaKind::photo, bareSha, std::nullopt, 0, 0,
                      std::nullopt, {}, QString(), std::nullopt);

        preview(catalog, QStringLiteral("trip.jpg"), QColor(70, 130, 200));
        preview(catalog, QStringLiteral("clip.jpg"), QColor(200, 90, 60), {320, 180});
        preview(catalog, QStringLiteral("indexed.jpg"), QColor(90, 160, 90), {240, 320});
        for (const auto& [name, color] : {std::pair{"mirel-1.jpg", QColor(220, 170, 140)},
                                          {"mirel-2.jpg", QColor(210, 160, 130)},
                                          {"someone-1.jpg", QColor(150, 120, 200)},
                                          {"someone-2.jpg", QColor(140, 110, 190)},
                                          {"ana.jpg", QColor(120, 190, 180)}})
            preview(catalog, QString::fromLatin1(name), color, {96, 96});

        // The items' files on their drives, for opening and revealing.
        put(driveA.path(QStringLiteral("Trip/2026-05-02/IMG_0001.JPG")), "trip");
        put(driveA.path(QStringLiteral("CLIP_0002.MOV")), "clip");
        put(driveB.path(QStringLiteral("Copies/IMG_0001.JPG")), "trip");
        put(driveB.path(QStringLiteral("Indexed/Old Card/IMG_0003.JPG")), "indexed");
        put(driveC.path(QStringLiteral("Copies/IMG_0001.JPG")), "trip");
        put(driveC.path(QStringLiteral("Loose/scan.png")), "scan");

        catalog.addFace(tripA, axis(0), QStringLiteral("mirel-1.jpg"));
        catalog.addFace(clip, axis(0), QStringLiteral("mirel-2.jpg"));
        catalog.addFace(tripB, axis(1), QStringLiteral("someone-1.jpg"));
        catalog.addFace(indexed, axis(1), QStringLiteral("someone-2.jpg"));
        catalog.addFace(tripC, axis(2), QStringLiteral("ana.jpg"));
        for (const CatalogPerson& person : catalog.people(1)) {
            const QString thumb = person.thumbName.value_or(QString());
            if (thumb.startsWith(u"mirel")) mirel = person.cluster;
            if (thumb.startsWith(u"someone")) unnamed = person.cluster;
            if (thumb.startsWith(u"ana")) ana = person.cluster;
        }
        catalog.namePerson(mirel, QStringLiteral("Mirel"));
        catalog.namePerson(ana, QStringLiteral("Ana"));
    }
};
