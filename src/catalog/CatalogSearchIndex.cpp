#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::uint32_t nowhere = std::numeric_limits<std::uint32_t>::max();

} // namespace

Catalog::SearchIndex::Kind Catalog::SearchIndex::kindOf(QByteArrayView stored) {
    if (stored == "photo") return Kind::photo;
    if (stored == "raw") return Kind::raw;
    if (stored == "video") return Kind::video;
    return Kind::other;
}

std::pair<std::uint64_t, qint64> Catalog::SearchIndex::stamp(Sqlite::Connection& db,
                                                             std::uint64_t rowChanges) {
    // Commits by other connections (and only those) change the data version.
    Statement version(db, QStringLiteral("PRAGMA data_version;"));
    return {rowChanges, version.next() ? version.integer(0) : -1};
}

bool Catalog::SearchIndex::isCurrent(Sqlite::Connection& db, std::uint64_t rowChanges) const {
    return stamp(db, rowChanges) == stamp_;
}

std::unique_ptr<Catalog::SearchIndex> Catalog::SearchIndex::build(Sqlite::Connection& db,
                                                                  std::uint64_t rowChanges) {
    auto index = std::make_unique<SearchIndex>();
    index->stamp_ = stamp(db, rowChanges);
    if (!index->readOrder(db) || !index->readDrivesAndCopies(db)) return nullptr;
    return index;
}

bool Catalog::SearchIndex::readOrder(Sqlite::Connection& db) {
    // The order is SQLite's own, so its ordering of mixed value types is kept exactly.
    Statement rows(
        db, QStringLiteral("SELECT id, capture_date FROM assets ORDER BY capture_date DESC, id DESC;"));
    while (rows.next()) {
        ids_.push_back(rows.integer(0));
        const Sqlite::Type type = rows.type(1);
        dates_.push_back(type == Sqlite::Type::integer || type == Sqlite::Type::real
                             ? rows.real(1)
                             : std::numeric_limits<double>::quiet_NaN());
    }
    const size_t count = ids_.size();
    if (count >= nowhere) return false;
    qint64 smallest = 0, largest = -1;
    if (count > 0) {
        const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
        smallest = *low;
        largest = *high;
    }
    if (smallest >= 0 && largest < 4 * qint64(count) + (1 << 20)) {
        positionByID_.assign(size_t(largest + 1), nowhere);
        for (size_t p = 0; p < count; ++p)
            positionByID_[size_t(ids_[p])] = std::uint32_t(p);
    } else {
        for (size_t p = 0; p < count; ++p)
            sparsePositions_.emplace_back(ids_[p], std::uint32_t(p));
        std::sort(sparsePositions_.begin(), sparsePositions_.end());
    }
    return true;
}

namespace {

// One value of a hash column as SQLite orders it: NULL, numbers, texts (bytes compared), blobs.
struct HashKey {
    int rank = 0; // 0 NULL, 1 number, 2 text, 3 blob
    double number = 0;
    std::string bytes;

    template <typename Rows> void read(const Rows& rows, int column) {
        const Sqlite::Type type = rows.type(column);
        rank = type == Sqlite::Type::null   ? 0
               : type == Sqlite::Type::text ? 2
               : type == Sqlite::Type::blob ? 3
                                            : 1;
        number = rank == 1 ? rows.real(column) : 0;
        const QByteArrayView view = rank >= 2 ? rows.bytes(column) : QByteArrayView();
        bytes.assign(view.data(), size_t(view.size())); // the buffer is kept from row to row
    }
    friend bool operator==(const HashKey& a, const HashKey& b) {
        return a.rank == b.rank && a.number == b.number && a.bytes == b.bytes;
    }
    friend bool operator<(const HashKey& a, const HashKey& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank == 1) return a.number < b.number;
        return a.bytes < b.bytes; // SQLite's BINARY collation: bytes, then length
    }
};

// The companion hashes of every asset, in one buffer: per asset a run of (id, hash) entries with
// the hashes sorted, so that "holds each hash at least as often" is an inclusion of sorted runs.
class CompanionHashes {
public:
    // Adds the current row of a statement of (asset id, hash).
    template <typename Rows> void add(const Rows& rows) {
        const QByteArrayView hash = rows.bytes(1);
        entries_.push_back({rows.integer(0), text_.size(), size_t(hash.size())});
        text_.append(hash.data(), size_t(hash.size()));
    }
    void sort() {
        std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
            return a.id != b.id ? a.id < b.id : view(a) < view(b);
        });
    }
    // The sorted hashes of `id`, as views into the buffer.
    void of(qint64 id, std::vector<std::string_view>& hashes) const {
        hashes.clear();
        auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& entry, qint64 key) { return entry.id < key; });
        for (; at != entries_.end() && at->id == id; ++at)
            hashes.push_back(view(*at));
    }

private:
    struct Entry {
        qint64 id;
        size_t offset, length;
    };
    std::string_view view(const Entry& entry) const {
        return std::string_view(text_).substr(entry.offset, entry.length);
    }
    std::vector<Entry> entries_;
    std::string text_;
};

} // namespace

bool Catalog::SearchIndex::readDrivesAndCopies(Sqlite::Connection& db) {
    // The drives, one index seek each: the assets' drives are few, and some may have no row in
    // the drives table.
    std::vector<SQLValue> uuids;
    {
        Statement next(db, QStringLiteral("SELECT volume_uuid FROM assets WHERE volume_uuid > ? ORDER BY "
                                          "volume_uuid LIMIT 1;"));
        Statement first(db, QStringLiteral("SELECT volume_uuid FROM assets ORDER BY volume_uuid LIMIT 1;"));
        for (Statement* at = &first; at->next(); at = &next) {
            if (at->isNull(0)) return false; // the schema forbids it; do not loop on it
            // Bound as it is stored, so that the next seek starts past it whatever its type.
            uuids.push_back(at->type(0) == Sqlite::Type::blob ? SQLValue(at->blob(0))
                                                              : SQLValue(at->text(0)));
            driveUUIDs_.push_back(at->bytes(0).toByteArray());
            next.rebind({uuids.back()});
        }
    }
    drives_.assign(ids_.size(), nowhere);
    copies_.assign(ids_.size(), 1);

    CompanionHashes companions;
    {
        Statement rows(db,
                       QStringLiteral("SELECT asset_id, sha256 FROM companions WHERE sha256 IS NOT NULL;"));
        while (rows.next())
            companions.add(rows);
        companions.sort();
    }

    // Each drive's rows come sorted by hash from the drive-and-hash index; merged, the rows
    // sharing a hash meet as one run. An asset of a run counts the drives of the run's rows that
    // hold each of its companion hashes at least as often as it does (itself included); a
    // companion without a hash never matches, so it asks nothing. A row without a hash counts 1.
    struct Cursor {
        std::unique_ptr<Statement> rows;
        std::uint32_t drive;
        bool live = false;
        HashKey key;
        qint64 id = 0;
        void step() {
            live = rows->next();
            if (!live) return; // at the end; a failure throws
            key.read(*rows, 0);
            id = rows->integer(1);
        }
    };
    std::vector<Cursor> cursors;
    for (size_t d = 0; d < uuids.size(); ++d) {
        Cursor cursor{std::make_unique<Statement>(db,
                                                  QStringLiteral("SELECT sha256, id FROM assets WHERE "
                                                                 "volume_uuid=? ORDER BY sha256;"),
                                                  std::vector<SQLValue>{uuids[d]}),
                      std::uint32_t(d)};
        cursor.step();
        cursors.push_back(std::move(cursor));
    }
    struct Member {
        std::uint32_t position;
        std::uint32_t drive;
    };
    std::vector<Member> run;
    std::vector<std::vector<std::string_view>> hashes;
    std::vector<std::uint32_t> drives;
    const auto countRun = [&] {
        if (run.size() < 2) return;
        hashes.resize(run.size());
        for (size_t m = 0; m < run.size(); ++m) {
            companions.of(ids_[run[m].position], hashes[m]);
        }
        // A row without companion hashes asks nothing of the others: it counts every drive of the run.
        drives.clear();
        for (const Member& member : run)
            drives.push_back(member.drive);
        std::sort(drives.begin(), drives.end());
        const auto everyDrive = std::uint32_t(std::unique(drives.begin(), drives.end()) - drives.begin());
        for (size_t a = 0; a < run.size(); ++a) {
            if (hashes[a].empty()) {
                copies_[run[a].position] = everyDrive;
                continue;
            }
            drives.clear();
            for (size_t b = 0; b < run.size(); ++b)
                if (std::includes(hashes[b].begin(), hashes[b].end(), hashes[a].begin(), hashes[a].end()))
                    drives.push_back(run[b].drive);
            std::sort(drives.begin(), drives.end());
            copies_[run[a].position] =
                std::uint32_t(std::unique(drives.begin(), drives.end()) - drives.begin());
        }
    };
    HashKey current;
    for (;;) {
        Cursor* least = nullptr;
        for (Cursor& cursor : cursors)
            if (cursor.live && (!least || cursor.key < least->key)) least = &cursor;
        if (!least) break;
        if (const std::optional<std::uint32_t> position = positionOf(least->id)) {
            drives_[*position] = least->drive;
            if (least->key.rank != 0) {
                if (!(least->key == current)) {
                    countRun();
                    run.clear();
                    current = least->key;
                }
                run.push_back({*position, least->drive});
            }
        }
        least->step();
    }
    countRun();
    return true;
}

bool Catalog::SearchIndex::readKinds(Sqlite::Connection& db) {
    if (!kinds_.empty() || ids_.empty()) return true;
    // Only the kind filter needs them, and they take a pass over the whole table.
    Statement rows(db, QStringLiteral("SELECT id, kind FROM assets;"));
    std::vector<Kind> kinds(ids_.size(), Kind::other);
    while (rows.next())
        if (const std::optional<std::uint32_t> position = positionOf(rows.integer(0)))
            kinds[*position] = rows.isNull(1) ? Kind::other : kindOf(rows.bytes(1));
    kinds_ = std::move(kinds);
    return true;
}

std::optional<std::uint32_t> Catalog::SearchIndex::positionOf(qint64 id) const {
    if (!positionByID_.empty() || sparsePositions_.empty()) {
        if (id < 0 || size_t(id) >= positionByID_.size() || positionByID_[size_t(id)] == nowhere)
            return std::nullopt;
        return positionByID_[size_t(id)];
    }
    const auto at = std::lower_bound(sparsePositions_.begin(), sparsePositions_.end(),
                                     std::pair<qint64, std::uint32_t>(id, 0));
    if (at == sparsePositions_.end() || at->first != id) return std::nullopt;
    return at->second;
}

std::optional<std::uint32_t> Catalog::SearchIndex::driveNumber(const QString& uuid) const {
    const QByteArray utf8 = uuid.toUtf8();
    const auto at = std::find(driveUUIDs_.begin(), driveUUIDs_.end(), utf8);
    if (at == driveUUIDs_.end()) return std::nullopt;
    return std::uint32_t(at - driveUUIDs_.begin());
}

bool Catalog::SearchIndex::passes(std::uint32_t position, const Filter& filter) const {
    if (filter.kind && kinds_[position] != *filter.kind) return false;
    if (filter.drive && drives_[position] != *filter.drive) return false;
    if (filter.dates) {
        const double date = dates_[position]; // NaN fails both comparisons
        if (!(date >= filter.dates->first && date < filter.dates->second)) return false;
    }
    switch (filter.copies) {
    case CatalogQuery::Copies::any:
        return true;
    case CatalogQuery::Copies::single:
        return copies_[position] == 1;
    case CatalogQuery::Copies::multiple:
        return copies_[position] >= 2;
    }
    return true;
}

std::vector<qint64> Catalog::SearchIndex::page(const Filter& filter, const std::vector<qint64>* candidates,
                                               qint64 limit) const {
    std::vector<qint64> ids;
    const size_t wanted = limit < 0 ? ids_.size() : size_t(std::min<qint64>(limit, qint64(ids_.size())));
    if (wanted == 0) return ids;
    if (!candidates) {
        for (std::uint32_t p = 0; p < ids_.size() && ids.size() < wanted; ++p)
            if (passes(p, filter)) ids.push_back(ids_[p]);
        return ids;
    }
    // The candidates' positions are marked, then read in order: the cost follows the number of
    // candidates, not their place in the order, and no sort is needed.
    std::vector<std::uint64_t> marked((ids_.size() + 63) / 64, 0);
    for (const qint64 id : *candidates)
        if (const std::optional<std::uint32_t> p = positionOf(id))
            marked[*p / 64] |= std::uint64_t(1) << (*p % 64);
    for (size_t word = 0; word < marked.size() && ids.size() < wanted; ++word) {
        for (std::uint64_t bits = marked[word]; bits != 0 && ids.size() < wanted; bits &= bits - 1) {
            const auto p = std::uint32_t(word * 64 + size_t(std::countr_zero(bits)));
            if (passes(p, filter)) ids.push_back(ids_[p]);
        }
    }
    return ids;
}

qint64 Catalog::SearchIndex::copies(qint64 id) const {
    const std::optional<std::uint32_t> p = positionOf(id);
    return p ? qint64(copies_[*p]) : 1;
}
