// Which files a camera-card item became on a destination, so an unchanged card item can be skipped.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The stored file list: one "<size>\t<path>" line per file, joined by line feeds.
bool isStorable(const Catalog::OffloadedFile& file) {
    return !file.rel.isEmpty() && !file.rel.contains(QLatin1Char('\n')) &&
           !file.rel.contains(QLatin1Char('\t'));
}

QString encode(const std::vector<Catalog::OffloadedFile>& files) {
    QStringList lines;
    for (const auto& file : files)
        lines.append(QString::number(file.size) + QLatin1Char('\t') + file.rel);
    return lines.join(QLatin1Char('\n'));
}

// Damaged lines are skipped: the caller compares the answer with what it finds on the destination.
std::vector<Catalog::OffloadedFile> decode(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    std::vector<Catalog::OffloadedFile> files;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0 || tab == line.size() - 1) continue;
        const QString digits = line.left(tab);
        if (!number.match(digits).hasMatch()) continue;
        bool ok = false;
        const qint64 size = digits.toLongLong(&ok);
        if (ok) files.push_back({line.mid(tab + 1), size});
    }
    return files;
}

} // namespace

Catalog::CardOffloads Catalog::cardOffloads(const QString& cardUUID, const QString& destUUID) {
    return onQueueOrEmpty([&] {
        CardOffloads offloads;
        // Read with the rows, on the queue that raises it: no change falls between the two.
        offloads.generation = offloadGeneration();
        Statement rows(db_,
                       QStringLiteral("SELECT rel_path, src_files, dest_files FROM card_offloads WHERE "
                                      "card_uuid=? AND dest_uuid=?;"),
                       {cardUUID, destUUID});
        while (rows.next()) {
            const std::optional<QString> signature = rows.optionalText(1);
            if (!signature) continue;
            offloads.byPath.insert_or_assign(
                rows.text(0),
                OffloadRecord{signature->normalized(QString::NormalizationForm_C), decode(rows.text(2))});
        }
        return offloads;
    });
}

bool Catalog::recordOffload(const QString& cardUUID, const QString& relPath, const QString& sourceSignature,
                            qint64 size, const std::optional<QDateTime>& mtime, const QString& destUUID,
                            const std::vector<OffloadedFile>& files) {
    const bool storable = std::all_of(files.begin(), files.end(), isStorable);
    const QString encoded = encode(files);
    return onQueueOrEmpty([&] {
        if (!storable) {
            // A list that would read back shorter could let a later run skip a file never checked.
            // The answer is false either way; a removal that fails is logged as any failure is.
            Statement(
                db_,
                QStringLiteral("DELETE FROM card_offloads WHERE card_uuid=? AND rel_path=? AND dest_uuid=?;"),
                {cardUUID, relPath, destUUID})
                .run();
            offloadGeneration_.fetch_add(1, std::memory_order_acq_rel);
            return false;
        }
        Statement(
            db_,
            QStringLiteral("INSERT OR REPLACE INTO card_offloads(card_uuid,rel_path,dest_uuid,dest_files,"
                           "src_files,size,mtime,offloaded_at) VALUES(?,?,?,?,?,?,?,?);"),
            {cardUUID, relPath, destUUID, encoded, sourceSignature, size,
             mtime ? UnixTime::seconds(*mtime) : 0.0, UnixTime::now()})
            .run();
        offloadGeneration_.fetch_add(1, std::memory_order_acq_rel);
        return true;
    });
}
