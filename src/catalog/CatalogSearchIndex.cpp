// SQLite's pre-update hook is declared only on request; Debian's library is built with it.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::uint32_t nowhere = std::numeric_limits<std::uint32_t>::max();

// Beyond this many touched assets (and an eighth of the library) reading the index again costs
// less than putting each in place.
constexpr size_t changesFollowed = 4096;

// Room kept in each per-asset array for the assets later changes add: applying an archive run's
// rows then moves values within the arrays, instead of copying every array of a large library to
// fresh memory, whose pages must all be faulted in, at the first search after the run.
size_t withRoom(size_t count) {
    return count + std::max(count / 16, size_t(4096));
}

// Whether an asset dated `dateA` with id `idA` comes before one of `dateB`, `idB` in library order:
// newest capture first, undated (NaN) last, the same date larger id first; as SQLite orders
// numbers and NULLs.
bool comesBefore(double dateA, qint64 idA, double dateB, qint64 idB) {
    const bool datedA = !std::isnan(dateA), datedB = !std::isnan(dateB);
    if (datedA != datedB) return datedA;
    if (datedA && dateA != dateB) return dateA > dateB;
    return idA > idB;
}

// Whether two values of one column are the same as SQLite stores them.
bool sameValue(sqlite3_value* a, sqlite3_value* b) {
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b)) return false;
    switch (type) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {
        const void* bytesA =
            type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
        const int length = sqlite3_value_bytes(a);
        const void* bytesB =
            type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
        return length == sqlite3_value_bytes(b) &&
               (length == 0 || std::memcmp(bytesA, bytesB, size_t(length)) == 0);
    }
    }
}

// Counts for each row of a run sharing one content hash the drives of the run whose rows hold each
// of its companion hashes (sorted) at least as often as it does, itself included. A row without
// companion hashes asks nothing of the others: it counts every drive of the run.
void countCompleteCopies(const std::vector<std::uint32_t>& drivesOfRun,
                         const std::vector<std::vector<std::string_view>>& hashes,
                         std::vector<std::uint32_t>& counts) {
    std::vector<std::uint32_t> drives(drivesOfRun);
    std::sort(drives.begin(), drives.end());
    const auto everyDrive = std::uint32_t(std::unique(drives.begin(), drives.end()) - drives.begin());
    counts.assign(drivesOfRun.size(), everyDrive);
    for (size_t a = 0; a < drivesOfRun.size(); ++a) {
        if (hashes[a].empty()) continue;
        drives.clear();
        for (size_t b = 0; b < drivesOfRun.size(); ++b)
            if (std::includes(hashes[b].begin(), hashes[b].end(), hashes[a].begin(), hashes[a].end()))
                drives.push_back(drivesOfRun[b]);
        std::sort(drives.begin(), drives.end());
        counts[a] = std::uint32_t(std::unique(drives.begin(), drives.end()) - drives.begin());
    }
}

} // namespace

Catalog::SearchIndex::Kind Catalog::SearchIndex::kindOf(QByteArrayView stored) {
    if (stored == "photo") return Kind::photo;
    if (stored == "raw") return Kind::raw;
    if (stored == "video") return Kind::video;
    return Kind::other;
}

qint64 Catalog::SearchIndex::dataVersion(Sqlite::Connection& db) {
    // Commits by other connections (and only those) change the data version.
    Statement version(db, QStringLiteral("PRAGMA data_version;"));
    return version.next() ? version.integer(0) : -1;
}

bool Catalog::SearchIndex::isCurrent(Sqlite::Connection& db) const {
    return dataVersion(db) == dataVersion_;
}

std::unique_ptr<Catalog::SearchIndex> Catalog::SearchIndex::build(Sqlite::Connection& db) {
    auto index = std::make_unique<SearchIndex>();
    index->dataVersion_ = dataVersion(db);
    if (!index->readColumns(db) || !index->readOrder(db) || !index->readDrivesAndCopies(db)) return nullptr;
    index->words_ = SearchWords::open(db);
    return index;
}

bool Catalog::SearchIndex::readColumns(Sqlite::Connection& db) {
    const auto read = [&db](const char* table, std::initializer_list<std::pair<const char*, int*>> wanted) {
        Statement rows(db, QStringLiteral("PRAGMA table_info(%1);").arg(QLatin1String(table)));
        while (rows.next())
            for (const auto& [name, number] : wanted)
                if (rows.bytes(1) == name) *number = int(rows.integer(0));
        for (const auto& entry : wanted)
            if (*entry.second < 0) return false;
        return true;
    };
    return read("assets", {{"volume_uuid", &columns_.volume},
                           {"kind", &columns_.kind},
                           {"sha256", &columns_.hash},
                           {"capture_date", &columns_.date}}) &&
           read("companions", {{"asset_id", &columns_.companionAsset}, {"sha256", &columns_.companionHash}});
}

bool Catalog::SearchIndex::readOrder(Sqlite::Connection& db) {
    // The order is SQLite's own, so its ordering of mixed value types is kept exactly.
    Statement rows(
        db, QStringLiteral("SELECT id, capture_date FROM assets ORDER BY capture_date DESC, id DESC;"));
    while (rows.next()) {
        ids_.push_back(rows.integer(0));
        const Sqlite::Type type = rows.type(1);
        textDates_ = textDates_ || type == Sqlite::Type::text || type == Sqlite::Type::blob;
        dates_.push_back(type == Sqlite::Type::integer || type == Sqlite::Type::real
                             ? rows.real(1)
                             : std::numeric_limits<double>::quiet_NaN());
    }
    if (ids_.size() >= nowhere) return false;
    ids_.reserve(withRoom(ids_.size()));
    dates_.reserve(withRoom(dates_.size()));
    // New assets get ids past the highest one ever given, which lies beyond the highest one left
    // when assets were removed: the id table makes room up to there. Without the counter (a
    // table that never had a row) the room is only the usual share.
    if (Statement(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE name='sqlite_sequence';")).next()) {
        Statement given(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='assets';"));
        highestGiven_ = given.next() ? given.integer(0) : -1;
    }
    indexPositions();
    return true;
}

void Catalog::SearchIndex::indexPositions() {
    positionByID_.clear();
    sparsePositions_.clear();
    const size_t count = ids_.size();
    qint64 smallest = 0, largest = -1;
    if (count > 0) {
        const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
        smallest = *low;
        largest = *high;
    }
    const qint64 dense = 4 * qint64(count) + (1 << 20);
    if (smallest >= 0 && largest < dense) {
        positionByID_.reserve(withRoom(size_t(std::clamp(highestGiven_, largest, dense) + 1)));
        positionByID_.assign(size_t(largest + 1), nowhere);
        for (size_t p = 0; p < count; ++p)
            positionByID_[size_t(ids_[p])] = std::uint32_t(p);
    } else {
        for (size_t p = 0; p < count; ++p)
            sparsePositions_.emplace_back(ids_[p], std::uint32_t(p));
        std::sort(sparsePositions_.begin(), sparsePositions_.end());
    }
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
    drives_.reserve(withRoom(ids_.size()));
    copies_.reserve(withRoom(ids_.size()));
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
    std::vector<std::uint32_t> drives, counts;
    const auto countRun = [&] {
        if (run.size() < 2) return;
        hashes.resize(run.size());
        drives.clear();
        for (size_t m = 0; m < run.size(); ++m) {
            companions.of(ids_[run[m].position], hashes[m]);
            drives.push_back(run[m].drive);
        }
        countCompleteCopies(drives, hashes, counts);
        for (size_t m = 0; m < run.size(); ++m)
            copies_[run[m].position] = counts[m];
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
    std::vector<Kind> kinds;
    kinds.reserve(withRoom(ids_.size()));
    kinds.assign(ids_.size(), Kind::other);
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

std::vector<std::uint32_t>
Catalog::SearchIndex::page(const Filter& filter, const std::vector<qint64>* candidates, qint64 limit) const {
    std::vector<std::uint32_t> positions;
    const size_t wanted = limit < 0 ? ids_.size() : size_t(std::min<qint64>(limit, qint64(ids_.size())));
    if (wanted == 0) return positions;
    if (!candidates) {
        for (std::uint32_t p = 0; p < ids_.size() && positions.size() < wanted; ++p)
            if (passes(p, filter)) positions.push_back(p);
        return positions;
    }
    // Many candidates (a common word's) are marked by id, in one forward pass over their sorted
    // positions, and the order is walked until the page is full: the walk ends long before the candidates
    // do, and no candidate's position is looked up.
    if (!positionByID_.empty() && candidates->size() > ids_.size() / 64) {
        std::vector<std::uint64_t> byID((positionByID_.size() + 63) / 64, 0);
        for (const qint64 id : *candidates)
            if (id >= 0 && size_t(id) < positionByID_.size())
                byID[size_t(id) / 64] |= std::uint64_t(1) << (size_t(id) % 64);
        for (std::uint32_t p = 0; p < ids_.size() && positions.size() < wanted; ++p) {
            const auto id = size_t(ids_[p]);
            if ((byID[id / 64] >> (id % 64) & 1) != 0 && passes(p, filter)) positions.push_back(p);
        }
        return positions;
    }
    // Fewer candidates' positions are marked, then read in order: the cost follows the number of
    // candidates, not their place in the order, and no sort is needed.
    return page(filter, mark(*candidates), limit);
}

std::vector<std::uint64_t> Catalog::SearchIndex::mark(const std::vector<qint64>& ids) const {
    std::vector<std::uint64_t> marked((ids_.size() + 63) / 64, 0);
    for (const qint64 id : ids)
        if (const std::optional<std::uint32_t> p = positionOf(id))
            marked[*p / 64] |= std::uint64_t(1) << (*p % 64);
    return marked;
}

std::vector<std::uint32_t> Catalog::SearchIndex::page(const Filter& filter,
                                                      const std::vector<std::uint64_t>& marks,
                                                      qint64 limit) const {
    std::vector<std::uint32_t> positions;
    const size_t wanted = limit < 0 ? ids_.size() : size_t(std::min<qint64>(limit, qint64(ids_.size())));
    const size_t words = std::min(marks.size(), (ids_.size() + 63) / 64);
    for (size_t word = 0; word < words && positions.size() < wanted; ++word) {
        for (std::uint64_t bits = marks[word]; bits != 0 && positions.size() < wanted; bits &= bits - 1) {
            const auto p = std::uint32_t(word * 64 + size_t(std::countr_zero(bits)));
            if (passes(p, filter)) positions.push_back(p);
        }
    }
    return positions;
}

const std::vector<std::uint64_t>& Catalog::SearchIndex::markedPositions(const QByteArray& word,
                                                                        const std::vector<qint64>& ids) {
    const auto at = marks_.find(word);
    if (at != marks_.end() && at->second.matches == ids.size()) return at->second.bits;
    // As many as the words kept beside the index: a bound on the memory.
    if (marks_.size() >= 16) marks_.clear();
    Marks& made = marks_[word];
    made = {ids.size(), mark(ids)};
    return made.bits;
}

qint64 Catalog::SearchIndex::idAt(std::uint32_t position) const {
    return ids_[position];
}

qint64 Catalog::SearchIndex::copiesAt(std::uint32_t position) const {
    return qint64(copies_[position]);
}

struct Catalog::SearchIndex::Entry {
    qint64 id;
    double date;
    Kind kind;
    std::uint32_t drive;
};

void Catalog::SearchIndex::follow(Catalog& catalog) {
    sqlite3_preupdate_hook(catalog.db_.handle(), &noteChange, &catalog);
}

void Catalog::SearchIndex::noteChange(void* catalog, sqlite3* db, int operation, const char* database,
                                      const char* table, sqlite3_int64 oldKey, sqlite3_int64 newKey) {
    SearchIndex* index = static_cast<Catalog*>(catalog)->searchIndex_.get();
    if (!index || index->changes_.unknown || std::strcmp(database, "main") != 0) return;
    if (std::strcmp(table, "assets") == 0) {
        // A kept row goes with any change to it, also to a column nothing else here follows.
        index->rows_.erase(oldKey);
        index->rows_.erase(newKey);
        index->keptPages_.clear();
        // The full-text row is written with its asset; the content table's own rows are noted as
        // well, for a row rewritten alone.
        index->noteText(operation, oldKey, newKey);
        index->noteAsset(db, operation, oldKey, newKey);
    } else if (std::strcmp(table, "companions") == 0) {
        index->noteCompanion(db, operation);
    } else if (std::strcmp(table, "assets_fts_content") == 0) {
        index->noteText(operation, oldKey, newKey);
    }
    const size_t followed = std::max(changesFollowed, index->ids_.size() / 8);
    if (index->changes_.assets.size() > followed || index->changes_.texts.size() > followed)
        index->changes_ = {{}, {}, {}, true}; // nothing more to note: the index is read again
}

const CatalogAsset* Catalog::SearchIndex::keptRow(qint64 id) {
    const auto at = rows_.find(id);
    if (at == rows_.end()) return nullptr;
    at->second.page = pages_;
    return &at->second.asset;
}

void Catalog::SearchIndex::keepRow(const CatalogAsset& row) {
    // Two and a half of the library's pages: a bound on the memory, whatever is searched. Room is
    // made from the rows of older pages first, then of the page before, never of the current one,
    // so that two searches asked by turns (a word and the one typed next, a filter set and
    // cleared) each keep their own page whole, instead of each clearing the other's rows and
    // reading them again.
    constexpr size_t rowsKept = 8000;
    if (rows_.size() >= rowsKept) {
        if (filledBy_ == pages_) return; // the current page alone fills the room
        std::erase_if(rows_, [&](const auto& entry) { return entry.second.page + 1 < pages_; });
        if (rows_.size() >= rowsKept)
            std::erase_if(rows_, [&](const auto& entry) { return entry.second.page != pages_; });
        if (rows_.size() >= rowsKept) {
            filledBy_ = pages_;
            return;
        }
    }
    rows_.insert_or_assign(row.id, KeptRow{row, pages_});
}

const Catalog::SearchIndex::KeptPage*
Catalog::SearchIndex::keptPage(const std::vector<std::uint32_t>& positions) {
    for (KeptPage& page : keptPages_)
        if (page.positions == positions) {
            page.lastUse = ++pageUses_;
            return &page;
        }
    return nullptr;
}

void Catalog::SearchIndex::keepPage(const std::vector<std::uint32_t>& positions,
                                    const std::vector<CatalogAsset>& rows) {
    // Two, as many searches as are commonly asked by turns; each at most as many rows as the
    // search keeps, a bound on the memory.
    constexpr size_t pagesKept = 2, rowsKept = 8000;
    if (positions.empty() || positions.size() > rowsKept || rows.size() != positions.size()) return;
    std::vector<std::uint32_t> drives;
    for (const std::uint32_t position : positions) {
        const std::uint32_t drive = drives_[position];
        if (drive >= driveUUIDs_.size()) return;
        if (std::find(drives.begin(), drives.end(), drive) == drives.end()) drives.push_back(drive);
    }
    if (keptPages_.size() >= pagesKept)
        keptPages_.erase(
            std::min_element(keptPages_.begin(), keptPages_.end(),
                             [](const KeptPage& a, const KeptPage& b) { return a.lastUse < b.lastUse; }));
    keptPages_.push_back({positions, rows, std::move(drives), ++pageUses_});
}

void Catalog::SearchIndex::adopt(Sqlite::Connection& db) {
    dataVersion_ = dataVersion(db);
    changes_ = {};
    rows_.clear();
    keptPages_.clear();
    marks_.clear();
    words_ = SearchWords::open(db);
}

void Catalog::SearchIndex::noteText(int operation, qint64 oldKey, qint64 newKey) {
    for (auto* texts : {&changes_.texts, textLog_ ? &*textLog_ : nullptr}) {
        if (!texts) continue;
        if (operation != SQLITE_INSERT) texts->insert(oldKey);
        if (operation != SQLITE_DELETE) texts->insert(newKey);
    }
}

void Catalog::SearchIndex::noteAsset(sqlite3* db, int operation, qint64 oldKey, qint64 newKey) {
    // Most updates rewrite what the index does not hold (people, the full-text columns).
    if (operation == SQLITE_UPDATE && oldKey == newKey) {
        bool held = false;
        for (const int column : {columns_.volume, columns_.kind, columns_.hash, columns_.date}) {
            sqlite3_value *before = nullptr, *after = nullptr;
            if (sqlite3_preupdate_old(db, column, &before) != SQLITE_OK ||
                sqlite3_preupdate_new(db, column, &after) != SQLITE_OK) {
                changes_.unknown = true;
                return;
            }
            held = held || !sameValue(before, after);
        }
        if (!held) return;
    }
    if (operation != SQLITE_INSERT) {
        changes_.assets.insert(oldKey);
        // The rows that shared the hash lose a copy.
        sqlite3_value* hash = nullptr;
        if (sqlite3_preupdate_old(db, columns_.hash, &hash) != SQLITE_OK) {
            changes_.unknown = true;
            return;
        }
        noteHash(hash);
    }
    if (operation != SQLITE_DELETE) changes_.assets.insert(newKey);
}

void Catalog::SearchIndex::noteCompanion(sqlite3* db, int operation) {
    sqlite3_value *assetBefore = nullptr, *assetAfter = nullptr;
    if ((operation != SQLITE_INSERT &&
         sqlite3_preupdate_old(db, columns_.companionAsset, &assetBefore) != SQLITE_OK) ||
        (operation != SQLITE_DELETE &&
         sqlite3_preupdate_new(db, columns_.companionAsset, &assetAfter) != SQLITE_OK)) {
        changes_.unknown = true;
        return;
    }
    if (operation == SQLITE_UPDATE && sameValue(assetBefore, assetAfter)) {
        sqlite3_value *hashBefore = nullptr, *hashAfter = nullptr;
        if (sqlite3_preupdate_old(db, columns_.companionHash, &hashBefore) != SQLITE_OK ||
            sqlite3_preupdate_new(db, columns_.companionHash, &hashAfter) != SQLITE_OK) {
            changes_.unknown = true;
            return;
        }
        if (sameValue(hashBefore, hashAfter)) return; // its path or source: no copy changes
    }
    // A companion's asset counts its copies again, and with it every row sharing its hash.
    if (assetBefore) noteAssetOf(assetBefore);
    if (assetAfter) noteAssetOf(assetAfter);
}

void Catalog::SearchIndex::noteHash(sqlite3_value* hash) {
    switch (sqlite3_value_type(hash)) {
    case SQLITE_NULL:
        return; // shared with no row
    case SQLITE_TEXT:
        changes_.hashes.emplace(reinterpret_cast<const char*>(sqlite3_value_text(hash)),
                                sqlite3_value_bytes(hash));
        return;
    default:
        changes_.unknown = true; // a hash the catalog never writes; SQLite compares it its own way
    }
}

void Catalog::SearchIndex::noteAssetOf(sqlite3_value* assetID) {
    switch (sqlite3_value_type(assetID)) {
    case SQLITE_NULL:
        return; // a companion of no asset
    case SQLITE_INTEGER:
        changes_.assets.insert(sqlite3_value_int64(assetID));
        return;
    default:
        changes_.unknown = true;
    }
}

bool Catalog::SearchIndex::applyChanges(Sqlite::Connection& db) {
    if (changes_.unknown) return false;
    // Any change may move positions or change a word's matches.
    if (!changes_.texts.empty() || !changes_.assets.empty() || !changes_.hashes.empty()) {
        marks_.clear();
        keptPages_.clear();
    }
    if (words_) words_->update(db, changes_.texts);
    changes_.texts.clear();
    if (changes_.assets.empty() && changes_.hashes.empty()) return true;
    // Where a new date goes among dates stored as text only SQLite's ordering tells.
    if (textDates_) return false;
    std::vector<Entry> entries;
    if (!readChanged(db, entries)) return false;
    merge(std::move(entries));
    if (!countCopiesAgain(db)) return false;
    changes_ = {};
    return true;
}

bool Catalog::SearchIndex::readChanged(Sqlite::Connection& db, std::vector<Entry>& entries) {
    Statement row(db,
                  QStringLiteral("SELECT capture_date, kind, volume_uuid, sha256 FROM assets WHERE id=?;"));
    for (const qint64 id : changes_.assets) {
        row.rebind({id});
        if (!row.next()) continue; // removed
        const Sqlite::Type dateType = row.type(0), hashType = row.type(3);
        // Values the catalog never writes, which SQLite orders and compares its own way.
        if (dateType == Sqlite::Type::text || dateType == Sqlite::Type::blob ||
            row.type(2) != Sqlite::Type::text || hashType == Sqlite::Type::blob)
            return false;
        if (hashType == Sqlite::Type::text) changes_.hashes.insert(row.bytes(3).toByteArray());
        entries.push_back(
            {id, dateType == Sqlite::Type::null ? std::numeric_limits<double>::quiet_NaN() : row.real(0),
             row.isNull(1) ? Kind::other : kindOf(row.bytes(1)), driveNumberOf(row.bytes(2))});
    }
    return true;
}

std::uint32_t Catalog::SearchIndex::driveNumberOf(QByteArrayView uuid) {
    const auto at = std::find(driveUUIDs_.begin(), driveUUIDs_.end(), uuid);
    if (at != driveUUIDs_.end()) return std::uint32_t(at - driveUUIDs_.begin());
    driveUUIDs_.push_back(uuid.toByteArray());
    return std::uint32_t(driveUUIDs_.size() - 1);
}

namespace {

// Removes the elements at the sorted positions `gone`, keeping the order of the rest; only what
// lies after the first of them moves.
template <typename T> void removeAt(std::vector<T>& values, const std::vector<std::uint32_t>& gone) {
    if (gone.empty()) return;
    auto write = values.begin() + gone.front();
    for (size_t g = 0; g < gone.size(); ++g) {
        const auto from = values.begin() + gone[g] + 1;
        const auto to = g + 1 < gone.size() ? values.begin() + gone[g + 1] : values.end();
        write = std::move(from, to, write);
    }
    values.erase(write, values.end());
}

// Puts the i-th new value before the element now at `at[i]` (non-decreasing), keeping the order of
// the rest; only what lies after the first of them moves.
template <typename T, typename ValueOf>
void insertAt(std::vector<T>& values, const std::vector<std::uint32_t>& at, ValueOf valueOf) {
    if (at.empty()) return;
    const size_t old = values.size();
    // Room for more, so that the next changes move the values in place instead of copying them.
    if (values.capacity() < old + at.size()) values.reserve(withRoom(old + at.size()));
    values.resize(old + at.size());
    auto end = values.begin() + qsizetype(old);
    auto out = values.end();
    for (size_t i = at.size(); i-- > 0;) {
        const auto from = values.begin() + at[i];
        out = std::move_backward(from, end, out);
        *--out = valueOf(i);
        end = from;
    }
}

} // namespace

void Catalog::SearchIndex::merge(std::vector<Entry> entries) {
    std::vector<std::uint32_t> gone;
    for (const qint64 id : changes_.assets)
        if (const std::optional<std::uint32_t> position = positionOf(id)) gone.push_back(*position);
    std::sort(gone.begin(), gone.end());
    // Kinds are kept only once they have been read.
    const bool withKinds = !kinds_.empty();
    removeAt(ids_, gone);
    removeAt(dates_, gone);
    removeAt(drives_, gone);
    removeAt(copies_, gone);
    if (withKinds) removeAt(kinds_, gone);

    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return comesBefore(a.date, a.id, b.date, b.id); });
    std::vector<std::uint32_t> at;
    std::uint32_t low = 0;
    for (const Entry& entry : entries) {
        // The first kept asset the entry comes before; entries are sorted, so the search goes on from
        // the previous one's place.
        std::uint32_t high = std::uint32_t(ids_.size());
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (comesBefore(dates_[middle], ids_[middle], entry.date, entry.id))
                low = middle + 1;
            else
                high = middle;
        }
        at.push_back(low);
    }
    insertAt(ids_, at, [&](size_t i) { return entries[i].id; });
    insertAt(dates_, at, [&](size_t i) { return entries[i].date; });
    insertAt(drives_, at, [&](size_t i) { return entries[i].drive; });
    insertAt(copies_, at, [](size_t) { return std::uint32_t(1); }); // counted afterwards
    if (withKinds) insertAt(kinds_, at, [&](size_t i) { return entries[i].kind; });

    const std::uint32_t first =
        std::min(gone.empty() ? nowhere : gone.front(), at.empty() ? nowhere : at.front());
    updatePositions(entries, first);
}

void Catalog::SearchIndex::updatePositions(const std::vector<Entry>& added, std::uint32_t first) {
    qint64 largest = -1;
    bool dense = !positionByID_.empty();
    for (const Entry& entry : added) {
        largest = std::max(largest, entry.id);
        dense = dense && entry.id >= 0 && entry.id < 4 * qint64(ids_.size()) + (1 << 20);
    }
    if (!dense) {
        indexPositions();
        return;
    }
    for (const qint64 id : changes_.assets)
        if (id >= 0 && size_t(id) < positionByID_.size()) positionByID_[size_t(id)] = nowhere;
    if (largest >= qint64(positionByID_.size())) {
        if (positionByID_.capacity() <= size_t(largest)) positionByID_.reserve(withRoom(size_t(largest + 1)));
        positionByID_.resize(size_t(largest + 1), nowhere);
    }
    // Only the assets from the first change on have moved.
    for (size_t p = first; p < ids_.size(); ++p)
        positionByID_[size_t(ids_[p])] = std::uint32_t(p);
}

bool Catalog::SearchIndex::countCopiesAgain(Sqlite::Connection& db) {
    // The rows sharing a hash with their companion hashes, in one statement for every hash.
    Statement rows(
        db, QStringLiteral("SELECT a.id, c.sha256 FROM assets a LEFT JOIN companions c ON "
                           "c.asset_id=a.id AND c.sha256 IS NOT NULL WHERE a.sha256=? ORDER BY a.id;"));
    std::vector<std::uint32_t> positions, drives, counts;
    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<std::string_view>> hashes;
    for (const QByteArray& hash : changes_.hashes) {
        const QString text = QString::fromUtf8(hash);
        if (text.toUtf8() != hash) return false; // it could not be bound as the text it is
        rows.rebind({text});
        positions.clear();
        drives.clear();
        texts.clear();
        qint64 member = 0;
        while (rows.next()) {
            const qint64 id = rows.integer(0);
            if (positions.empty() || id != member) {
                const std::optional<std::uint32_t> position = positionOf(id);
                if (!position) return false; // a row the index lacks: it did not follow every change
                member = id;
                positions.push_back(*position);
                drives.push_back(drives_[*position]);
                texts.emplace_back();
            }
            if (rows.isNull(1)) continue;
            const QByteArrayView bytes = rows.bytes(1);
            texts.back().emplace_back(bytes.data(), size_t(bytes.size()));
        }
        hashes.assign(texts.size(), {});
        for (size_t m = 0; m < texts.size(); ++m) {
            std::sort(texts[m].begin(), texts[m].end());
            hashes[m].assign(texts[m].begin(), texts[m].end());
        }
        countCompleteCopies(drives, hashes, counts);
        for (size_t m = 0; m < positions.size(); ++m)
            copies_[positions[m]] = counts[m];
    }
    return true;
}
