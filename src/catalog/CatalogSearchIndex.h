// The library search's in-memory order of every asset; for Catalog's bodies on its queue.
#pragma once

#include "catalog/Catalog.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// Every asset in the order the library shows them (capture date newest first, undated last, the
// same date newest row first) with what the filters test: kind, drive, numeric capture date and
// the number of drives holding a complete copy. Built from the database in one pass over the
// assets and companions and kept until the database changes, so that a search picks its page here
// and reads from SQLite only the rows it returns, instead of sorting, walking or counting copies
// of its matches through SQL on every search.
class Catalog::SearchIndex {
public:
    // Reads the whole index from `db`, inside the caller's read transaction; `rowChanges` counts
    // the connection's own changes to assets and companions. Empty (nullptr) when the rows cannot
    // be indexed; throws Sqlite::Error when a statement fails, and the search gives its empty answer.
    static std::unique_ptr<SearchIndex> build(Sqlite::Connection& db, std::uint64_t rowChanges);

    // Reads the kinds of every asset once, for the kind filter; throws Sqlite::Error when that fails.
    bool readKinds(Sqlite::Connection& db);

    // True while `db` holds what the index was built from: no asset or companion row changed
    // through this connection and nothing committed by another since.
    bool isCurrent(Sqlite::Connection& db, std::uint64_t rowChanges) const;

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

    // The number the index gives the drive with this UUID; absent when no asset is on it.
    std::optional<std::uint32_t> driveNumber(const QString& uuid) const;

    // The ids of up to `limit` assets (every one when negative) that pass `filter`, in library
    // order. With `candidates` (sorted ids, the words' and person's matches) only those count.
    std::vector<qint64> page(const Filter& filter, const std::vector<qint64>* candidates, qint64 limit) const;

    // The number of drives holding a complete copy of the asset; 1 for one the index lacks.
    qint64 copies(qint64 id) const;

private:
    static std::pair<std::uint64_t, qint64> stamp(Sqlite::Connection& db, std::uint64_t rowChanges);
    bool readOrder(Sqlite::Connection& db);
    bool readDrivesAndCopies(Sqlite::Connection& db);
    std::optional<std::uint32_t> positionOf(qint64 id) const;
    bool passes(std::uint32_t position, const Filter& filter) const;

    std::pair<std::uint64_t, qint64> stamp_;
    // Per position in library order.
    std::vector<qint64> ids_;
    std::vector<double> dates_; // NaN for an absent or non-numeric date, which no date range holds
    std::vector<Kind> kinds_;   // empty until readKinds()
    std::vector<std::uint32_t> drives_;
    std::vector<std::uint32_t> copies_;
    std::vector<QByteArray> driveUUIDs_; // by drive number
    // Id to position: a table indexed by id while ids are dense, else a sorted list of pairs.
    std::vector<std::uint32_t> positionByID_;
    std::vector<std::pair<qint64, std::uint32_t>> sparsePositions_;
};
