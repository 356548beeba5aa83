// The matches of the library's most common search words, held in memory beside the search index.
#pragma once

#include "platform/sqlite/Sqlite.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

// A word most assets carry ("sky", a place in many folder names) costs the full-text table a walk
// over a long posting list on every search: its matches are kept here instead, as the sorted ids
// of the assets whose full-text row holds a token beginning with the word. The rows' tokens come
// from the full-text table's own tokenizer, asked through SQLite, so a kept word matches exactly
// the rows the table would give. Only words used by a search are kept, and only while they
// match a sizeable part of the library; a word the table cannot be asked about this way (a
// table of another definition, a piece the tokenizer splits) is never kept and goes to the table.
// For the search index, on the catalog's queue only.
class SearchWords {
public:
    // Words for the catalog on `db`; nullptr when its full-text table is not the catalog's own
    // definition or SQLite does not lend its tokenizer. Throws Sqlite::Error when reading fails.
    static std::unique_ptr<SearchWords> open(Sqlite::Connection& db);
    ~SearchWords();
    SearchWords(const SearchWords&) = delete;
    SearchWords& operator=(const SearchWords&) = delete;

    // The key a quoted prefix term of Catalog::ftsQuery stands for: the one token the table makes
    // of its text. Absent when the text makes no token or several (a phrase), never kept then.
    std::optional<QByteArray> keyOf(const QString& term) const;

    // The sorted ids matching a kept word, or nullptr. Valid until the next call of offer/update.
    const std::vector<qint64>* held(const QByteArray& key);

    // The full-text table's matches of a word just asked (sorted, each once): kept when they are a
    // sizeable part of a library of `assets` rows, the least recently used words making room. The
    // kept list (valid as held() says), or nullptr when the word is not kept and `ids` is left as
    // it was.
    const std::vector<qint64>* offer(const QByteArray& key, std::vector<qint64>&& ids, size_t assets);

    // The MATCH text that finds exactly the rows a prefix term of `key` finds: the table's own
    // terms that begin with the key, each asked for whole ("sky" OR "skyline"). The table answers a
    // prefix term by gathering every matching term's list, positions and all, before its first row,
    // and a whole term by walking its list: for a common word a few times faster. Read from the
    // table's vocabulary inside the caller's read transaction. Empty text when no term begins with
    // the key (nothing matches); absent when more than a few do, or a term would not be read back
    // as itself, and the prefix term serves. Throws Sqlite::Error when a read fails.
    std::optional<QString> wholeTerms(Sqlite::Connection& db, const QByteArray& key);

    // Whether any word is kept (only then do changed rows need reading).
    bool holdsAny() const { return !held_.empty(); }
    // The words kept, in no particular order.
    std::vector<QByteArray> keys() const;
    // The ids kept for every word together.
    size_t heldIDs() const;
    // Tells these words from any others this process made, also from ones made later at the
    // same address.
    std::uint64_t serial() const { return serial_; }

    // The fewest matches that make a word common in a library of `assets`: kept whenever asked.
    static size_t commonFrom(size_t assets);
    // The most ids kept for all words together in a library of `assets`.
    static size_t heldAtMost(size_t assets);

    // Brings every kept word up to date for the assets whose full-text row may have changed:
    // each row is read again and tokenized. Throws Sqlite::Error when a read fails; the kept words
    // are then dropped, so nothing half brought up to date is ever answered.
    void update(Sqlite::Connection& db, const std::unordered_set<qint64>& changed);

private:
    SearchWords();
    // The tokens of `text`, tokenized for a document (`forQuery` false) or a prefix query.
    std::vector<QByteArray> tokens(const QByteArray& text, bool forQuery) const;

    struct Held {
        std::vector<qint64> ids;
        std::uint64_t lastUse = 0;
    };
    std::map<QByteArray, Held> held_;
    std::uint64_t uses_ = 0;
    const std::uint64_t serial_;
    enum class Vocabulary { unopened, open, refused };
    Vocabulary vocabulary_ = Vocabulary::unopened; // the table's vocabulary on the connection
    fts5_tokenizer api_{};                         // SQLite's, lent for as long as the connection lives
    Fts5Tokenizer* tokenizer_ = nullptr;
};
