// The matches of common search words, kept current from the full-text rows the catalog writes.
#include "catalog/CatalogSearchWords.h"
#include "catalog/CatalogStatement.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// A word is kept while it matches at least one asset in this many; rarer words cost the
// full-text table little. In a large library a word of fewer is kept too once its matches run to
// thousands: the table's walk over them then costs more than the rest of the search.
constexpr size_t commonShare = 32;
constexpr size_t manyShare = 256;
constexpr size_t manyMatches = 1024;
// At most this many words, holding together at most this many times the library's assets: a
// bound on the memory, whatever is searched.
constexpr size_t wordsKept = 16;
constexpr size_t idsPerAsset = 4;

// FTS5 keeps only the first 32,768 bytes of a token, in the rows it indexes and in the terms it is
// asked for alike: longer tokens that share those bytes are one token to the table.
constexpr int longestToken = 32768;

int keepToken(void* context, int flags, const char* token, int length, int, int) {
    // A colocated token stands at the same place as the one before (a synonym); ours makes none,
    // and a kept word is matched against every token alike.
    static_cast<void>(flags);
    static_cast<std::vector<QByteArray>*>(context)->emplace_back(token, std::min(length, longestToken));
    return SQLITE_OK;
}

} // namespace

std::unique_ptr<SearchWords> SearchWords::open(Sqlite::Connection& db) {
    {
        Sqlite::Statement definition(
            db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='assets_fts';"));
        // A table of another definition (an old catalog's, before it is migrated) answers for itself.
        const QByteArrayView own(fullTextDefinition);
        if (!definition.next() || definition.bytes(0) != own.chopped(1)) return nullptr;
    }
    fts5_api* api = db.fullTextInterface();
    if (!api) return nullptr;
    std::unique_ptr<SearchWords> words(new SearchWords);
    void* userData = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &userData, &words->api_) != SQLITE_OK) return nullptr;
    if (words->api_.xCreate(userData, nullptr, 0, &words->tokenizer_) != SQLITE_OK) {
        words->tokenizer_ = nullptr;
        return nullptr;
    }
    return words;
}

SearchWords::SearchWords() : serial_([] {
    static std::atomic<std::uint64_t> made{0};
    return ++made;
}()) {}

std::vector<QByteArray> SearchWords::keys() const {
    std::vector<QByteArray> list;
    for (const auto& entry : held_)
        list.push_back(entry.first);
    return list;
}

size_t SearchWords::heldIDs() const {
    size_t sum = 0;
    for (const auto& [word, kept] : held_)
        sum += kept.ids.size();
    return sum;
}

size_t SearchWords::commonFrom(size_t assets) {
    return (assets + commonShare - 1) / commonShare;
}

size_t SearchWords::heldAtMost(size_t assets) {
    return idsPerAsset * assets;
}

SearchWords::~SearchWords() {
    if (tokenizer_) api_.xDelete(tokenizer_);
}

std::vector<QByteArray> SearchWords::tokens(const QByteArray& text, bool forQuery) const {
    std::vector<QByteArray> list;
    api_.xTokenize(tokenizer_, &list,
                   forQuery ? FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX : FTS5_TOKENIZE_DOCUMENT,
                   text.constData(), int(text.size()), &keepToken);
    return list;
}

std::optional<QByteArray> SearchWords::keyOf(const QString& term) const {
    // A term is the piece between double quotes, followed by the prefix asterisk.
    if (term.size() < 4 || !term.startsWith(QLatin1Char('"')) || !term.endsWith(QStringLiteral("\"*")))
        return std::nullopt;
    const std::vector<QByteArray> list = tokens(term.mid(1, term.size() - 3).toUtf8(), true);
    if (list.size() != 1 || list.front().isEmpty()) return std::nullopt;
    return list.front();
}

const std::vector<qint64>* SearchWords::held(const QByteArray& key) {
    const auto at = held_.find(key);
    if (at == held_.end()) return nullptr;
    at->second.lastUse = ++uses_;
    return &at->second.ids;
}

const std::vector<qint64>* SearchWords::offer(const QByteArray& key, std::vector<qint64>&& ids,
                                              size_t assets) {
    const bool common =
        ids.size() * commonShare >= assets || (ids.size() >= manyMatches && ids.size() * manyShare >= assets);
    if (ids.empty() || !common || ids.size() > idsPerAsset * assets) return nullptr;
    while (!held_.empty() && (held_.size() >= wordsKept || heldIDs() + ids.size() > idsPerAsset * assets)) {
        const auto oldest = std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        held_.erase(oldest);
    }
    Held& kept = held_[key];
    kept = {std::move(ids), ++uses_};
    return &kept.ids;
}

std::optional<QString> SearchWords::wholeTerms(Sqlite::Connection& db, const QByteArray& key) {
    // Past this many terms the table's own prefix term costs less than asking for each.
    constexpr size_t mostTerms = 8;
    if (key.isEmpty() || QString::fromUtf8(key).toUtf8() != key) return std::nullopt;
    if (vocabulary_ == Vocabulary::refused) return std::nullopt;
    if (vocabulary_ == Vocabulary::unopened) {
        // Every term of the table in order with the rows holding it, one result row per place a
        // row holds it: the first term at or past a bound is found by a look into each segment,
        // and passing a term reads through its list once, as asking for the term does anyway. In
        // the connection's temporary schema: the catalog file is not touched. Where SQLite refuses
        // it, words are asked as prefix terms.
        try {
            db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.assets_fts_vocabulary USING "
                    "fts5vocab(main, assets_fts, instance);");
            vocabulary_ = Vocabulary::open;
        } catch (const Sqlite::Error& error) {
            qWarning("Words are searched as prefix terms: %s", error.what());
            vocabulary_ = Vocabulary::refused;
            return std::nullopt;
        }
    }
    Sqlite::Statement next(db,
                           QStringLiteral("SELECT term FROM temp.assets_fts_vocabulary WHERE term >= ? "
                                          "LIMIT 1;"),
                           {QString::fromUtf8(key)});
    QStringList phrases;
    while (next.next()) {
        const QByteArrayView term = next.bytes(0);
        if (!term.startsWith(key)) break;
        const QByteArray whole = term.toByteArray();
        // Asked for whole, the term must be read back as exactly this one token.
        const std::vector<QByteArray> read = tokens(whole, true);
        if (phrases.size() == qsizetype(mostTerms) || read.size() != 1 || read.front() != whole ||
            whole.contains('"') || QString::fromUtf8(whole).toUtf8() != whole)
            return std::nullopt;
        phrases.append(QLatin1Char('"') + QString::fromUtf8(whole) + QLatin1Char('"'));
        // The first term past this one: a term's bytes never hold a control character, so any
        // longer term beginning with this one lies at or past this bound.
        next.rebind({QString::fromUtf8(whole + '\x01')});
    }
    return phrases.join(QStringLiteral(" OR "));
}

void SearchWords::update(Sqlite::Connection& db, const std::unordered_set<qint64>& changed) {
    if (held_.empty() || changed.empty()) return;
    std::vector<qint64> rows(changed.begin(), changed.end());
    std::sort(rows.begin(), rows.end());
    // Per kept word, the changed rows that match it now.
    std::map<QByteArray, std::vector<qint64>> matching;
    try {
        Sqlite::Statement row(db, QStringLiteral("SELECT file_name, folder, camera, labels, ocr, people FROM "
                                                 "assets_fts WHERE rowid=?;"));
        for (const qint64 id : rows) {
            row.rebind({id});
            if (!row.next()) continue; // gone from the table: it matches nothing
            std::vector<QByteArray> found;
            for (int column = 0; column < 6; ++column) {
                // The table tokenizes each value as text, as SQLite converts it.
                const QByteArrayView text = row.bytes(column);
                std::vector<QByteArray> list =
                    tokens(QByteArray::fromRawData(text.data(), text.size()), false);
                found.insert(found.end(), std::make_move_iterator(list.begin()),
                             std::make_move_iterator(list.end()));
            }
            for (const auto& [key, kept] : held_)
                if (std::any_of(found.begin(), found.end(),
                                [&key = key](const QByteArray& token) { return token.startsWith(key); }))
                    matching[key].push_back(id);
        }
    } catch (...) {
        held_.clear();
        throw;
    }
    for (auto& [key, kept] : held_) {
        std::vector<qint64> rest;
        rest.reserve(kept.ids.size());
        std::set_difference(kept.ids.begin(), kept.ids.end(), rows.begin(), rows.end(),
                            std::back_inserter(rest));
        const std::vector<qint64>& added = matching[key];
        kept.ids.clear();
        std::merge(rest.begin(), rest.end(), added.begin(), added.end(), std::back_inserter(kept.ids));
    }
}
