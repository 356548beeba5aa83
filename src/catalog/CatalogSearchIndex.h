// The library search's in-memory order of every asset; for Catalog's bodies on its queue.
#pragma once

#include "catalog/Catalog.h"
#include "catalog/CatalogSearchWords.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sqlite3.h>

// Every asset in the order the library shows them (capture date newest first, undated last, the
// same date newest row first) with what the filters test: kind, drive, numeric capture date and
// the number of drives holding a complete copy. Built from the database in one pass over the
// assets and companions, so that a search picks its page here and reads from SQLite only the rows
// it returns, instead of sorting, walking or counting copies of its matches through SQL on every
// search. The catalog's own writes are noted as they happen (noteChange) and applied at the next
// search; only a commit by another connection, or a change that cannot be followed exactly, makes
// the index be read again.
class Catalog::SearchIndex {
public:
    // Reads the whole index from `db`, inside the caller's read transaction. Empty (nullptr) when the
    // rows cannot be indexed; throws Sqlite::Error when a statement fails.
    static std::unique_ptr<SearchIndex> build(Sqlite::Connection& db);

    // Reads the kinds of every asset once, for the kind filter; throws Sqlite::Error when that fails,
    // and the index is kept as it was.
    bool readKinds(Sqlite::Connection& db);

    // True while nothing was committed by another connection since the index was read; throws
    // Sqlite::Error when that cannot be read.
    bool isCurrent(Sqlite::Connection& db) const;

    // Makes `catalog`'s connection note its own changes into whatever index the catalog holds.
    static void follow(Catalog& catalog);

    // SQLite's pre-update hook for the catalog's connection (`catalog` is the Catalog): notes which
    // assets a change to a row of assets or companions touches, and the content hash a changed or
    // removed asset had, so that the copies of the rows sharing it are counted again. Called on the
    // thread that writes, inside the write; it only records.
    static void noteChange(void* catalog, sqlite3* db, int operation, const char* database, const char* table,
                           sqlite3_int64 oldKey, sqlite3_int64 newKey);

    // Brings the index up to date with the changes noted since it was read or last brought up to
    // date, inside the caller's read transaction: the touched assets are read again and put in
    // place, and the copies of every row sharing a touched hash are counted again. False when that
    // cannot be done exactly (a change it cannot follow); throws Sqlite::Error when a statement
    // fails. Either way the index may be left half brought up to date: it must be dropped and read
    // again.
    bool applyChanges(Sqlite::Connection& db);

    enum Kind : std::uint8_t { photo, raw, video, other };
    // The kind a stored kind text stands for; `other` for any text no kind stores.
    static Kind kindOf(QByteArrayView stored);

    // What one search asks of an asset besides its words and person.
    struct Filter {
        std::optional<Kind> kind;
        std::optional<std::uint32_t> drive;             // a drive number of driveNumber()
        std::optional<std::pair<double, double>> dates; // capture date in [first, second)
        CatalogQuery::Copies copies = CatalogQuery::Copies::any;
    };

    // The number the index gives the drive with this UUID; absent when it never held an asset there.
    std::optional<std::uint32_t> driveNumber(const QString& uuid) const;

    // The positions of up to `limit` assets (every one when negative) that pass `filter`, in library
    // order. With `candidates` (sorted ids, the words' and person's matches) only those count.
    std::vector<std::uint32_t> page(const Filter& filter, const std::vector<qint64>* candidates,
                                    qint64 limit) const;

    // The positions of a kept word's matches `ids`, marked one bit each: made once for the word
    // and kept until the index changes, so that its next searches pick their page from the marks
    // instead of looking every match's position up again.
    const std::vector<std::uint64_t>& markedPositions(const QByteArray& word, const std::vector<qint64>& ids);
    // As page(), from marked positions.
    std::vector<std::uint32_t> page(const Filter& filter, const std::vector<std::uint64_t>& marks,
                                    qint64 limit) const;

    // The id of the asset at a position page() gave, and the number of drives holding a complete
    // copy of it; valid until the index changes.
    qint64 idAt(std::uint32_t position) const;
    qint64 copiesAt(std::uint32_t position) const;

    // The matches of common words, kept current with the rest of the index; nullptr when the
    // full-text table cannot be followed (every word then goes to the table).
    SearchWords* words() const { return words_.get(); }
    // The number of assets the index holds.
    size_t size() const { return ids_.size(); }
    // From here on, the ids of the full-text rows this connection changes are logged as well, until
    // takeTextLog() hands them over: the rows a word's matches read elsewhere meanwhile must be
    // brought up to date with (SearchWords::update). Absent when no log was started.
    void startTextLog() { textLog_.emplace(); }
    std::optional<std::unordered_set<qint64>> takeTextLog() { return std::exchange(textLog_, std::nullopt); }

    // The drive number of the asset at a position page() gave; driveCount() or more when the index
    // could not tell its drive (a UUID stored as a number, which no drive seek matches).
    std::uint32_t driveAt(std::uint32_t position) const { return drives_[position]; }
    size_t driveCount() const { return driveUUIDs_.size(); }
    // A drive's UUID as the assets store it.
    const QByteArray& driveUUID(std::uint32_t drive) const { return driveUUIDs_[drive]; }
    // The texts a search last gave for a drive, by drive number: kept so that the rows of every
    // page share them (and kept rows copy without touching them) while they stay the same.
    struct DriveTexts {
        QString uuid, name;
    };
    DriveTexts& driveTexts(std::uint32_t drive) {
        if (driveTexts_.size() <= drive) driveTexts_.resize(driveUUIDs_.size());
        return driveTexts_[drive];
    }

    // A result row read lately, as it stands in the database now (its drive's name and its copies
    // are filled in by the search); nullptr when none is kept. Marks it used by the current page.
    const CatalogAsset* keptRow(qint64 id);
    // Keeps a row just read for the current page, making room when the bound is reached.
    void keepRow(const CatalogAsset& row);
    // Starts a page: the rows it finds or keeps are the last to make room for later pages.
    void startPage() { ++pages_; }

    // A page a recent search returned whole, as it returned it: a search whose page holds the same
    // positions (the same search asked again, a refresh) copies its rows in one pass, in order,
    // instead of looking each up among the kept rows. Any change to an asset row or to the index
    // drops every kept page; the drives' texts and the copies are the caller's to bring up to date.
    struct KeptPage {
        std::vector<std::uint32_t> positions;
        std::vector<CatalogAsset> rows;
        std::vector<std::uint32_t> drives; // the drive numbers of its rows, each once
        std::uint64_t lastUse = 0;
    };
    // The kept page of exactly these positions, or nullptr.
    const KeptPage* keptPage(const std::vector<std::uint32_t>& positions);
    // Keeps a page just returned, in place of the least recently used one; pages of more rows
    // than the search keeps, or with a row whose drive the index cannot tell, are not kept.
    void keepPage(const std::vector<std::uint32_t>& positions, const std::vector<CatalogAsset>& rows);

    // Makes an index read on another connection of a catalog whose pages were then copied into
    // `db` this index's own: current as of now, its kept words asked of `db`'s tokenizer. Throws
    // Sqlite::Error when that cannot be read.
    void adopt(Sqlite::Connection& db);

private:
    // Every one of the catalog's own changes since the index was read, not yet applied.
    struct Changes {
        std::unordered_set<qint64> assets; // ids whose row, kind, drive, date, hash or companions changed
        std::set<QByteArray> hashes;       // content hashes an asset had before it changed or went
        std::unordered_set<qint64> texts;  // ids whose full-text row may have changed
        bool unknown = false;              // a change that cannot be followed exactly
    };
    // Column numbers the hook reads, as the tables were when the index was read.
    struct Columns {
        int volume = -1, kind = -1, hash = -1, date = -1; // of assets
        int companionAsset = -1, companionHash = -1;      // of companions
    };
    struct Entry; // one asset read again

    static qint64 dataVersion(Sqlite::Connection& db);
    bool readColumns(Sqlite::Connection& db);
    bool readOrder(Sqlite::Connection& db);
    bool readDrivesAndCopies(Sqlite::Connection& db);
    void indexPositions();
    std::uint32_t driveNumberOf(QByteArrayView uuid);
    void noteAsset(sqlite3* db, int operation, qint64 oldKey, qint64 newKey);
    void noteCompanion(sqlite3* db, int operation);
    void noteText(int operation, qint64 oldKey, qint64 newKey);
    void noteHash(sqlite3_value* hash);
    void noteAssetOf(sqlite3_value* assetID);
    bool readChanged(Sqlite::Connection& db, std::vector<Entry>& entries);
    void merge(std::vector<Entry> entries);
    void updatePositions(const std::vector<Entry>& added, std::uint32_t first);
    bool countCopiesAgain(Sqlite::Connection& db);
    std::optional<std::uint32_t> positionOf(qint64 id) const;
    bool passes(std::uint32_t position, const Filter& filter) const;
    std::vector<std::uint64_t> mark(const std::vector<qint64>& ids) const;

    qint64 dataVersion_ = -1;
    std::optional<std::unordered_set<qint64>> textLog_;
    Columns columns_;
    Changes changes_;
    bool textDates_ = false;   // a capture date stored as text or blob, whose place only SQLite knows
    qint64 highestGiven_ = -1; // the assets' AUTOINCREMENT counter when read, -1 without one
    // Per position in library order.
    std::vector<qint64> ids_;
    std::vector<double> dates_; // NaN for an absent date, which no date range holds
    std::vector<Kind> kinds_;   // empty until readKinds()
    std::vector<std::uint32_t> drives_;
    std::vector<std::uint32_t> copies_;
    std::vector<QByteArray> driveUUIDs_; // by drive number
    std::vector<DriveTexts> driveTexts_; // by drive number, as far as asked
    // Id to position: a table indexed by id while ids are dense, else a sorted list of pairs.
    std::vector<std::uint32_t> positionByID_;
    std::vector<std::pair<qint64, std::uint32_t>> sparsePositions_;
    std::unique_ptr<SearchWords> words_;
    // Rows of recent pages: a search that shows the same assets again (the same words asked again,
    // a refresh after a change elsewhere) reads none of them from SQLite. Any change to an asset's
    // row drops it at once (noteChange), whatever column it touches.
    struct KeptRow {
        CatalogAsset asset;
        std::uint64_t page = 0; // the last page that showed it
    };
    std::unordered_map<qint64, KeptRow> rows_;
    // Marked positions of kept words (markedPositions), dropped with any change to the index.
    struct Marks {
        size_t matches = 0;
        std::vector<std::uint64_t> bits;
    };
    std::map<QByteArray, Marks> marks_;
    std::uint64_t pages_ = 0;
    std::uint64_t filledBy_ = 0; // the page whose own rows last filled the room
    std::vector<KeptPage> keptPages_;
    std::uint64_t pageUses_ = 0;
};
