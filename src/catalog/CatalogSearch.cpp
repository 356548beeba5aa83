// The library search: words, kind, drive, person, year and copies, newest capture first.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <limits>

namespace {

// Every column of a result row; `a` is the asset row, `v` its drive.
QString selection() {
    return QStringLiteral(
        "SELECT a.id,a.volume_uuid,COALESCE(v.name,'Unknown drive'),a.rel_path,a.file_name,"
        "a.kind,a.size,a.sha256,\n       a.capture_date,a.camera,a.width,a.height,a.duration,"
        "a.labels,a.faces,a.thumb,a.archived_at,\n       COALESCE(a.ocr,''),COALESCE(a.people,''),"
        "\n       ");
}

// The number of drives holding a complete copy of row `a`; 1 for a row without a hash.
// An asset without companions is complete on every drive that holds its hash, so its count needs no
// comparison of companions. For a page, those counts are left as `countLater` and taken afterwards
// for all the page's hashes in one grouped statement, far cheaper than a subquery per row.
constexpr qint64 countLater = -1;
QString copiesExpression(bool later) {
    return QStringLiteral("CASE WHEN a.sha256 IS NULL THEN 1 WHEN NOT EXISTS (SELECT 1 FROM companions c "
                          "WHERE c.asset_id=a.id) THEN ") +
           (later ? QString::number(countLater)
                  : QStringLiteral(
                        "(SELECT COUNT(DISTINCT b.volume_uuid) FROM assets b WHERE b.sha256=a.sha256)")) +
           QStringLiteral(" ELSE (SELECT COUNT(DISTINCT b.volume_uuid) FROM assets b\n            WHERE "
                          "b.sha256=a.sha256 AND ") +
           QLatin1String(completeCopyFragment) + QStringLiteral(") END");
}

// Up to this many rows, the counts of assets without companions are taken in one grouped statement.
constexpr int groupedCountRows = 10000;

// Seconds since 1970 of local midnight on 1 January of `year`; the far past or future when the
// calendar cannot form that date.
double startOfYear(int year, double unformable) {
    const QDateTime start = QDate(year, 1, 1).startOfDay(Qt::LocalTime);
    return start.isValid() ? UnixTime::seconds(start) : unformable;
}

template <typename Row> CatalogAsset assetFrom(const Row& row) {
    CatalogAsset asset;
    asset.id = row.integer(0);
    asset.volumeUUID = row.text(1);
    asset.volumeName = row.text(2);
    asset.relPath = row.text(3);
    asset.fileName = row.text(4);
    asset.kind = MediaKinds::fromStored(row.text(5)).value_or(MediaKind::photo);
    asset.size = row.integer(6);
    asset.sha256 = row.optionalText(7);
    asset.captureDate = row.optionalDate(8);
    asset.camera = row.optionalText(9);
    asset.width = row.integer(10);
    asset.height = row.integer(11);
    asset.duration = row.optionalReal(12);
    asset.labels = row.text(13);
    asset.faces = row.integer(14);
    asset.thumbName = row.optionalText(15);
    asset.archivedAt = row.date(16);
    asset.text = row.text(17);
    asset.people = row.text(18);
    asset.copies = row.integer(19);
    return asset;
}

// Above this many full-text matches a search walks the capture dates instead of reading each match.
constexpr qint64 manyMatches = 15000;

// The ids of the full-text matches, for a test per row of the date walk: a bit per id up to the
// largest, or, when the ids are too sparse for that, a search of the sorted list.
class MatchSet {
public:
    explicit MatchSet(std::vector<qint64> sorted) : ids_(std::move(sorted)) {
        if (ids_.empty() || ids_.front() < 0 || ids_.back() > 16 * qint64(ids_.size()) + (1 << 20)) return;
        bits_.resize(size_t(ids_.back()) + 1);
        for (const qint64 id : ids_)
            bits_[size_t(id)] = true;
    }
    bool contains(qint64 id) const {
        if (bits_.empty()) return std::binary_search(ids_.begin(), ids_.end(), id);
        return id >= 0 && size_t(id) < bits_.size() && bits_[size_t(id)];
    }

private:
    std::vector<qint64> ids_;
    std::vector<bool> bits_;
};

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

} // namespace

QString Catalog::ftsQuery(const QString& text) {
    QStringList terms;
    QString word;
    bool hasBase = false;
    const auto flush = [&] {
        // The pieces hold only letters, marks and digits, so the quotes cannot be unbalanced and
        // nothing of the user's text is read as FTS5 syntax (NEAR, OR, -, *, ^, column filters).
        // A piece of marks alone (the emoji variation selector after an emoji) is no word: the
        // tokenizer would make an empty phrase of it, which no row matches.
        if (hasBase) terms.append(QLatin1Char('"') + word + QStringLiteral("\"*"));
        word.clear();
        hasBase = false;
    };
    for (char32_t c : text.toLower().toUcs4()) {
        if (!isWordCharacter(c)) {
            flush();
            continue;
        }
        word += QString::fromUcs4(&c, 1);
        hasBase = hasBase || QChar::isLetterOrNumber(c);
    }
    flush();
    return terms.join(QLatin1Char(' '));
}

std::vector<CatalogAsset> Catalog::search(const CatalogQuery& query) {
    QStringList conditions;
    std::vector<SQLValue> values;
    const QString words = ftsQuery(query.text);
    if (!words.isEmpty()) {
        conditions.append(QStringLiteral("{words}"));
        values.push_back(words);
    }
    if (query.kind) {
        conditions.append(QStringLiteral("a.kind=?"));
        values.push_back(MediaKinds::stored(*query.kind));
    }
    if (query.volumeUUID) {
        conditions.append(QStringLiteral("a.volume_uuid=?"));
        values.push_back(*query.volumeUUID);
    }
    if (query.personCluster) {
        conditions.append(QStringLiteral("a.id IN (SELECT asset_id FROM faces WHERE cluster=?)"));
        values.push_back(*query.personCluster);
    }
    if (query.year) {
        conditions.append(QStringLiteral("a.capture_date >= ? AND a.capture_date < ?"));
        values.push_back(startOfYear(*query.year, std::numeric_limits<double>::lowest()));
        values.push_back(startOfYear(*query.year + 1, std::numeric_limits<double>::max()));
    }
    // The row's own drive always counts, so two or more copies means a complete copy on another
    // drive: a test that stops at the first such row, where counting them all would not.
    const QString elsewhere = QStringLiteral("EXISTS (SELECT 1 FROM assets b WHERE b.sha256=a.sha256 AND "
                                             "b.volume_uuid<>a.volume_uuid AND ") +
                              QLatin1String(completeCopyFragment) + QLatin1Char(')');
    switch (query.copies) {
    case CatalogQuery::Copies::any:
        break;
    case CatalogQuery::Copies::single:
        conditions.append(QStringLiteral("(a.sha256 IS NULL OR NOT ") + elsewhere + QLatin1Char(')'));
        break;
    case CatalogQuery::Copies::multiple:
        conditions.append(QStringLiteral("a.sha256 IS NOT NULL AND ") + elsewhere);
        break;
    }
    // The page of ids is chosen first, newest capture first, and only its rows are read with their
    // drive and copy count: computing every column (the copy count above all) for each match
    // before the sort would cost a correlated subquery per matching row.
    QString page = QStringLiteral("SELECT a.id FROM assets a{index}");
    if (!conditions.isEmpty()) page += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    page += QStringLiteral(" ORDER BY a.capture_date DESC LIMIT ") + QString::number(query.limit);
    const bool countGrouped = query.limit >= 0 && query.limit <= groupedCountRows;
    const QString sql = selection() + copiesExpression(countGrouped) + QStringLiteral(" AS copies\nFROM (") +
                        page +
                        QStringLiteral(") page JOIN assets a ON a.id=page.id LEFT JOIN volumes v ON "
                                       "v.uuid=a.volume_uuid ORDER BY 9 DESC;");
    return onQueue([&] {
        // The matches are read once, in rowid order. Few are best read by id and sorted; many are
        // best found walking the dates from the newest, testing each id against the matches until
        // the page is full: a test against this sorted list costs far less than the lookup table
        // SQLite would build of every match for "IN (SELECT rowid ...)".
        std::vector<qint64> matches;
        if (!words.isEmpty()) {
            Statement fts(db_, QStringLiteral("SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?;"),
                          {words});
            while (fts.next())
                matches.push_back(fts.integer(0));
            if (matches.empty()) return std::vector<CatalogAsset>();
            if (!std::is_sorted(matches.begin(), matches.end())) std::sort(matches.begin(), matches.end());
        }
        // Within one year the walk is short whatever the words.
        const bool walkDates =
            query.year.has_value() || (!words.isEmpty() && qint64(matches.size()) >= manyMatches);
        QString statement = sql;
        statement.replace(QStringLiteral("{index}"),
                          walkDates ? QStringLiteral(" INDEXED BY idx_assets_date") : QString());
        statement.replace(QStringLiteral("{words}"),
                          walkDates ? QStringLiteral("brindlow_matched(a.id)")
                                    : QStringLiteral("a.id IN (SELECT rowid FROM assets_fts WHERE assets_fts "
                                                     "MATCH ?)"));
        std::vector<SQLValue> parameters = values;
        if (walkDates && !words.isEmpty()) parameters.erase(parameters.begin());
        const MatchSet matchSet(walkDates ? std::move(matches) : std::vector<qint64>());
        const auto matched = [](sqlite3_context* context, int, sqlite3_value** arguments) {
            const auto* set = static_cast<const MatchSet*>(sqlite3_user_data(context));
            sqlite3_result_int(context, set->contains(sqlite3_value_int64(arguments[0])));
        };
        // Unregistered on every way out, so the connection never keeps a pointer to this search.
        struct Registration {
            sqlite3* db;
            ~Registration() {
                sqlite3_create_function_v2(db, "brindlow_matched", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        } registration{db_};
        sqlite3_create_function_v2(db_, "brindlow_matched", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   const_cast<MatchSet*>(&matchSet), matched, nullptr, nullptr, nullptr);
        const auto countCopies = [&](std::vector<CatalogAsset>& assets) {
            QHash<QString, qint64> counts;
            for (const CatalogAsset& asset : assets)
                if (asset.copies == countLater) counts.insert(*asset.sha256, 1);
            // SQLite allows far more parameters than this, but not without bound.
            constexpr int chunk = 500;
            const QStringList hashes = counts.keys();
            for (qsizetype start = 0; start < hashes.size(); start += chunk) {
                const qsizetype size = std::min<qsizetype>(chunk, hashes.size() - start);
                std::vector<SQLValue> values(hashes.begin() + start, hashes.begin() + start + size);
                QStringList marks(size, QStringLiteral("?"));
                Statement rows(
                    db_,
                    QStringLiteral(
                        "SELECT sha256,COUNT(DISTINCT volume_uuid) FROM assets WHERE sha256 IN (") +
                        marks.join(QLatin1Char(',')) + QStringLiteral(") GROUP BY sha256;"),
                    values);
                while (rows.next())
                    counts.insert(rows.text(0), rows.integer(1));
            }
            for (CatalogAsset& asset : assets)
                if (asset.copies == countLater) asset.copies = counts.value(*asset.sha256, 1);
        };
        std::vector<CatalogAsset> list;
        // A page of the library screen is read in one piece, not grown and moved record by record.
        if (query.limit > 0) list.reserve(size_t(std::min(query.limit, 3000)));
        {
            Statement rows(db_, statement, parameters);
            while (rows.next())
                list.push_back(assetFrom(rows));
        }
        if (countGrouped) countCopies(list);
        return list;
    });
}

std::vector<CatalogAsset> Catalog::allAssets(CatalogQuery::Copies copies) {
    CatalogQuery query;
    query.copies = copies;
    query.limit = -1;
    return search(query);
}

std::vector<CatalogAsset> Catalog::assets(const QString& volumeUUID) {
    CatalogQuery query;
    query.volumeUUID = volumeUUID;
    query.limit = 10'000'000;
    return search(query);
}

std::vector<int> Catalog::years() {
    return onQueue([&] {
        std::vector<int> list;
        Statement rows(db_,
                       QStringLiteral("SELECT DISTINCT CAST(strftime('%Y', capture_date, 'unixepoch', "
                                      "'localtime') AS INTEGER) FROM assets WHERE capture_date IS NOT NULL "
                                      "ORDER BY 1 DESC;"));
        while (rows.next())
            if (const qint64 year = rows.integer(0); year > 1900) list.push_back(int(year));
        return list;
    });
}

qint64 Catalog::totalCount() {
    return onQueue([&] {
        Statement row(db_, QStringLiteral("SELECT COUNT(*) FROM assets;"));
        return row.next() ? row.integer(0) : 0;
    });
}
