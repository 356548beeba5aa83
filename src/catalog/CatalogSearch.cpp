// The library search: words, kind, drive, person, year and copies, newest capture first.
#include "catalog/Catalog.h"
#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogSearchWords.h"
#include "catalog/CatalogStatement.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <limits>
#include <pthread.h>

namespace {

// Every column of a result row but the drive's name and the copy count, which come from a table
// read once per search and from the search index. The drive's UUID is read only for a row whose
// drive the index cannot tell.
constexpr const char* selection =
    "SELECT a.id,a.volume_uuid,a.rel_path,a.file_name,a.kind,a.size,a.sha256,a.capture_date,a.camera,"
    "a.width,a.height,a.duration,a.labels,a.faces,a.thumb,a.archived_at,COALESCE(a.ocr,''),"
    "COALESCE(a.people,'') FROM assets a";

// The drives' UUIDs and names ("Unknown drive" for a drive without a row or a name), shared by
// every row of a search instead of joined, hashed and copied per row: a row's drive is the search
// index's drive number, whose texts the index keeps from search to search while they stay the same.
template <typename Index> class DriveNames {
public:
    template <typename Rows> DriveNames(Rows& volumes, Index& index) : index_(index) {
        while (volumes.next())
            if (!volumes.isNull(1)) names_.insert(volumes.bytes(0).toByteArray(), volumes.text(1));
        checked_.resize(index.driveCount(), false);
    }
    // The texts of a drive the index numbered, as they stand now.
    const typename Index::DriveTexts& texts(std::uint32_t drive) { return numbered(drive); }
    // `stored` gives the row's own volume_uuid, asked only for a drive the index cannot tell.
    template <typename Stored> void fill(CatalogAsset& asset, std::uint32_t drive, Stored stored) {
        const Drive& found = drive < checked_.size() ? numbered(drive) : unnumbered(stored());
        // A kept row mostly holds these very texts already: sharing them again costs nothing.
        if (!asset.volumeUUID.isSharedWith(found.uuid)) asset.volumeUUID = found.uuid;
        if (!asset.volumeName.isSharedWith(found.name)) asset.volumeName = found.name;
    }

private:
    using Drive = typename Index::DriveTexts;
    const Drive& numbered(std::uint32_t drive) {
        Drive& texts = index_.driveTexts(drive);
        if (!checked_[drive]) {
            // Drives are renamed by writes the index does not follow: checked once per search.
            const QByteArray& uuid = index_.driveUUID(drive);
            if (texts.uuid.isNull()) texts.uuid = QString::fromUtf8(uuid);
            if (const QString name = nameOf(uuid); texts.name != name) texts.name = name;
            checked_[drive] = true;
        }
        return texts;
    }
    const Drive& unnumbered(const QByteArray& uuid) {
        auto at = others_.find(uuid);
        if (at == others_.end()) at = others_.insert(uuid, Drive{QString::fromUtf8(uuid), nameOf(uuid)});
        return *at;
    }
    QString nameOf(const QByteArray& uuid) const {
        return names_.value(uuid, QStringLiteral("Unknown drive"));
    }
    Index& index_;
    QHash<QByteArray, QString> names_; // by UUID bytes, drives with a name only
    std::vector<bool> checked_;        // by drive number
    QHash<QByteArray, Drive> others_;
};

// Seconds since 1970 of local midnight on 1 January of `year`; the far past or future when the
// calendar cannot form that date.
double startOfYear(int year, double unformable) {
    const QDateTime start = QDate(year, 1, 1).startOfDay(Qt::LocalTime);
    return start.isValid() ? UnixTime::seconds(start) : unformable;
}

// The row's fields but its drive's and its copies, which the caller fills in.
template <typename Row> CatalogAsset assetFrom(const Row& row) {
    CatalogAsset asset;
    asset.id = row.integer(0);
    asset.relPath = row.text(2);
    asset.fileName = row.text(3);
    // "photo", and any text that is no kind, reads as photo.
    const QByteArrayView kind = row.bytes(4);
    asset.kind = kind == "raw" ? MediaKind::raw : kind == "video" ? MediaKind::video : MediaKind::photo;
    asset.size = row.integer(5);
    asset.sha256 = row.optionalText(6);
    asset.captureDate = row.optionalDate(7);
    asset.camera = row.optionalText(8);
    asset.width = row.integer(9);
    asset.height = row.integer(10);
    asset.duration = row.optionalReal(11);
    asset.labels = row.text(12);
    asset.faces = row.integer(13);
    asset.thumbName = row.optionalText(14);
    asset.archivedAt = row.date(15);
    asset.text = row.text(16);
    asset.people = row.text(17);
    return asset;
}

// Pages up to this many rows are read row by row; larger ones in one pass over the assets.
constexpr size_t groupedReadRows = 20000;

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Sorted, each once.
std::vector<qint64> sortedOnce(std::vector<qint64> ids) {
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Ids of a statement's first column, sorted and each once.
template <typename Rows> std::vector<qint64> sortedIDs(Rows& rows) {
    std::vector<qint64> ids;
    while (rows.next())
        ids.push_back(rows.integer(0));
    return sortedOnce(std::move(ids));
}

// The full-text table's matches of one term of a Catalog::ftsQuery text, sorted and each once. With
// the term's key (`words` on the same connection), it is asked as the table's whole terms that
// begin with the word when there are few, else as the prefix term; no term at all matches nothing.
std::vector<qint64> tableMatches(Sqlite::Connection& db, SearchWords* words, const QString& term,
                                 const std::optional<QByteArray>& key, size_t assets) {
    const std::optional<QString> whole = key && words ? words->wholeTerms(db, *key) : std::nullopt;
    if (whole && whole->isEmpty()) return {};
    // A row per asset at most: room for them all is taken at once, and only the part filled is
    // ever touched, instead of a long list grown step by step, copied and faulted into fresh
    // memory each time.
    return sortedOnce(db.collectIntegers(
        QStringLiteral("SELECT collect_integers(rowid, ?1) FROM assets_fts WHERE assets_fts MATCH ?2;"),
        {whole.value_or(term)}, assets));
}

// Holds one read transaction on a connection in autocommit mode, so that everything read inside it
// sees one state of the database.
class ReadTransaction {
public:
    explicit ReadTransaction(Sqlite::Connection& db) : db_(db) {
        open_ = !db_.inTransaction() && db_.tryExec("BEGIN;");
    }
    ~ReadTransaction() {
        // Left open, it would make every later write of this connection a part of it. Each
        // failure is logged.
        if (!open_ || db_.tryExec("COMMIT;")) return;
        static_cast<void>(db_.tryExec("ROLLBACK;"));
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Sqlite::Connection& db_;
    bool open_ = false;
};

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
            if (terms.size() == searchWordLimit) break;
            continue;
        }
        word += QString::fromUcs4(&c, 1);
        hasBase = hasBase || QChar::isLetterOrNumber(c);
    }
    flush();
    return terms.join(QLatin1Char(' '));
}

std::vector<CatalogAsset> Catalog::search(const CatalogQuery& query) {
    const QString words = ftsQuery(query.text);
    SearchIndex::Filter filter;
    if (query.kind) filter.kind = SearchIndex::kindOf(MediaKinds::stored(*query.kind).toUtf8());
    if (query.year)
        filter.dates = {startOfYear(*query.year, std::numeric_limits<double>::lowest()),
                        startOfYear(*query.year + 1, std::numeric_limits<double>::max())};
    filter.copies = query.copies;
    return onQueueOrEmpty([&]() -> std::vector<CatalogAsset> {
        const ReadTransaction read(db_);
        refreshSearchIndex();
        if (!searchIndex_ || (filter.kind && !searchIndex_->readKinds(db_))) return {};
        if (query.volumeUUID) {
            filter.drive = searchIndex_->driveNumber(*query.volumeUUID);
            if (!filter.drive) return {};
        }
        std::optional<std::vector<qint64>> candidates;
        const std::vector<qint64>* matched = nullptr; // the candidates, or a common word's kept matches
        bool fromMemory = false;                      // every word's matches were kept before this search
        if (!words.isEmpty()) matched = &wordMatches(words, candidates, fromMemory);
        if (query.personCluster) {
            Statement faces(db_, QStringLiteral("SELECT asset_id FROM faces WHERE cluster=?;"),
                            {*query.personCluster});
            std::vector<qint64> faced = sortedIDs(faces);
            if (matched) {
                std::vector<qint64> both;
                std::set_intersection(matched->begin(), matched->end(), faced.begin(), faced.end(),
                                      std::back_inserter(both));
                faced = std::move(both);
            }
            candidates = std::move(faced);
            matched = &*candidates;
        }
        // One kept word alone, asked again: its page comes from its marked positions. Asked for the
        // first time, marking every match in library order would cost more than its page.
        const std::vector<std::uint64_t>* marks = nullptr;
        if (matched && fromMemory && !query.personCluster && !words.contains(QLatin1Char(' ')))
            if (SearchWords* kept = searchIndex_->words())
                if (const std::optional<QByteArray> key = kept->keyOf(words);
                    key && kept->held(*key) == matched)
                    marks = &searchIndex_->markedPositions(*key, *matched);
        const std::vector<std::uint32_t> page = marks ? searchIndex_->page(filter, *marks, query.limit)
                                                      : searchIndex_->page(filter, matched, query.limit);

        Statement volumes(db_, QStringLiteral("SELECT uuid, name FROM volumes WHERE uuid IS NOT NULL;"));
        DriveNames drives(volumes, *searchIndex_);
        if (const SearchIndex::KeptPage* kept = searchIndex_->keptPage(page)) {
            // The page a recent search returned: its rows in one pass, in order, with the copies
            // as they stand, and the texts of a drive renamed since put in.
            std::vector<CatalogAsset> list;
            list.reserve(page.size());
            for (size_t i = 0; i < page.size(); ++i)
                list.emplace_back(kept->rows[i]).copies = searchIndex_->copiesAt(page[i]);
            for (const std::uint32_t drive : kept->drives) {
                const auto& texts = drives.texts(drive);
                const auto row =
                    std::find_if(kept->rows.begin(), kept->rows.end(), [&](const CatalogAsset& asset) {
                        return asset.volumeUUID.isSharedWith(texts.uuid) &&
                               asset.volumeName.isSharedWith(texts.name);
                    });
                if (row != kept->rows.end()) continue;
                for (size_t i = 0; i < page.size(); ++i)
                    if (searchIndex_->driveAt(page[i]) == drive) {
                        list[i].volumeUUID = texts.uuid;
                        list[i].volumeName = texts.name;
                    }
            }
            return list;
        }
        // The page's rows: looked up one by one, or for a large part of the library read in one
        // pass and put in place. A row gone from the table (which the read transaction rules out
        // for the index's own rows) leaves no gap.
        std::vector<CatalogAsset> list;
        std::vector<bool> found(page.size(), false);
        if (page.size() <= groupedReadRows) {
            // Rows read lately come from memory, copied straight into their place; the others are
            // looked up in id order, which walks the table's pages from front to back instead of
            // jumping about, and put in place.
            searchIndex_->startPage();
            list.reserve(page.size());
            std::vector<std::pair<qint64, size_t>> unread;
            for (size_t i = 0; i < page.size(); ++i) {
                const qint64 id = searchIndex_->idAt(page[i]);
                if (const CatalogAsset* kept = searchIndex_->keptRow(id)) {
                    CatalogAsset& asset = list.emplace_back(*kept);
                    drives.fill(asset, searchIndex_->driveAt(page[i]),
                                [&] { return kept->volumeUUID.toUtf8(); });
                    found[i] = true;
                } else {
                    list.emplace_back();
                    unread.emplace_back(id, i);
                }
            }
            std::sort(unread.begin(), unread.end());
            if (!unread.empty()) {
                // One statement for them all, handed the ids as one JSON array: it walks the table
                // with one cursor, in id order, instead of being reset, bound and started for each row.
                QByteArray ids;
                ids.reserve(qsizetype(unread.size()) * 8 + 2);
                ids.append('[');
                for (const auto& entry : unread) {
                    if (ids.size() > 1) ids.append(',');
                    ids.append(QByteArray::number(entry.first));
                }
                ids.append(']');
                Statement rows(db_,
                               QLatin1String(selection) +
                                   QStringLiteral(" WHERE a.id IN (SELECT value FROM json_each(?));"),
                               {QString::fromLatin1(ids)});
                auto next = unread.begin();
                while (rows.next()) {
                    const qint64 id = rows.integer(0);
                    auto at = next;
                    if (at == unread.end() || at->first != id)
                        at = std::lower_bound(unread.begin(), unread.end(), std::pair<qint64, size_t>(id, 0));
                    if (at == unread.end() || at->first != id) continue;
                    next = at + 1;
                    const size_t slot = at->second;
                    list[slot] = assetFrom(rows);
                    drives.fill(list[slot], searchIndex_->driveAt(page[slot]),
                                [&] { return rows.bytes(1).toByteArray(); });
                    found[slot] = true;
                    searchIndex_->keepRow(list[slot]);
                }
            }
        } else {
            list.resize(page.size());
            QHash<qint64, size_t> slotOfID;
            slotOfID.reserve(qsizetype(page.size()));
            for (size_t i = 0; i < page.size(); ++i)
                slotOfID.insert(searchIndex_->idAt(page[i]), i);
            Statement rows(db_, QLatin1String(selection) + QLatin1Char(';'));
            while (rows.next())
                if (const auto slot = slotOfID.constFind(rows.integer(0)); slot != slotOfID.constEnd()) {
                    list[*slot] = assetFrom(rows);
                    drives.fill(list[*slot], searchIndex_->driveAt(page[*slot]),
                                [&] { return rows.bytes(1).toByteArray(); });
                    found[*slot] = true;
                }
        }
        for (size_t i = 0; i < page.size(); ++i)
            list[i].copies = searchIndex_->copiesAt(page[i]);
        if (std::find(found.begin(), found.end(), false) != found.end()) {
            size_t kept = 0;
            for (size_t i = 0; i < list.size(); ++i)
                if (found[i]) list[kept++] = std::move(list[i]);
            list.resize(kept);
        } else {
            searchIndex_->keepPage(page, list);
        }
        return list;
    });
}

const std::vector<qint64>&
Catalog::wordMatches(const QString& words, std::optional<std::vector<qint64>>& storage, bool& fromMemory) {
    // FTS5 reads blank-separated terms as all required, so the matches of the whole text are the
    // intersection of each term's: each term is taken from the words kept in memory when it is a
    // common one, else from the table, which then may keep it.
    SearchWords* kept = searchIndex_->words();
    const std::vector<qint64>* matched = nullptr;
    fromMemory = true;
    for (const QString& term : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::optional<QByteArray> key = kept ? kept->keyOf(term) : std::nullopt;
        const std::vector<qint64>* held = key ? kept->held(*key) : nullptr;
        std::vector<qint64> asked;
        if (!held) {
            fromMemory = false;
            asked = tableMatches(db_, kept, term, key, searchIndex_->size());
        }
        if (matched) {
            const std::vector<qint64>& ids = held ? *held : asked;
            std::vector<qint64> both;
            std::set_intersection(matched->begin(), matched->end(), ids.begin(), ids.end(),
                                  std::back_inserter(both));
            storage = std::move(both);
            matched = &*storage;
        }
        // Offered only now: making room may drop a kept list the matches pointed into.
        const std::vector<qint64>* offered =
            key && !held ? kept->offer(*key, std::move(asked), searchIndex_->size()) : nullptr;
        if (!matched) {
            matched = held ? held : offered;
            if (!matched) matched = &storage.emplace(std::move(asked));
        }
        if (matched->empty()) break; // no later term can add a match
    }
    if (!matched) return storage.emplace();
    return *matched;
}

void Catalog::refreshSearchIndex() {
    const ReadTransaction read(db_);
    // A statement that fails part-way through applying changes or reading leaves an index that
    // matches no state of the database. The rule: it is dropped and the error passes on (the search
    // gives its empty answer), so the next search reads the index again.
    try {
        if (searchIndex_ && (!searchIndex_->isCurrent(db_) || !searchIndex_->applyChanges(db_)))
            searchIndex_.reset(); // before the build, so that the old one is not held beside it
        if (!searchIndex_) searchIndex_ = SearchIndex::build(db_);
    } catch (...) {
        searchIndex_.reset();
        throw;
    }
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
    return onQueueOrEmpty([&] {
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
    return onQueueOrEmpty([&] {
        Statement row(db_, QStringLiteral("SELECT COUNT(*) FROM assets;"));
        return row.next() ? row.integer(0) : 0;
    });
}

namespace {

std::function<void()>& commonWordsRead() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void Catalog::setCommonWordsReadForTesting(std::function<void()> hook) {
    commonWordsRead() = std::move(hook);
}

void Catalog::startReadingCommonWords() {
    // Below this a common word's walk costs the table little; a rebuild's scratch catalog (which
    // holds no library's lock) is searched by nobody.
    constexpr size_t largeLibrary = 20000;
    // Another program committing all the while would waste every read.
    constexpr int readsAtMost = 3;
    SearchWords* words = searchIndex_ ? searchIndex_->words() : nullptr;
    if (!words || !lock_ || searchIndex_->size() < largeLibrary) return;
    const std::lock_guard guard(wordsReaderLock_);
    if (closing_ || wordsReads_ >= readsAtMost) return;
    // The read before, which ended by handing its words to the queue.
    if (wordsReader_.joinable()) wordsReader_.join();
    ++wordsReads_;
    searchIndex_->startTextLog();
    wordsReader_ =
        std::thread(&Catalog::readCommonWords, this, db_.fileName(), searchIndex_->size(), words->serial());
}

void Catalog::readCommonWords(const QString& path, size_t assets, std::uint64_t wordsSerial) {
    ::pthread_setname_np(::pthread_self(), "catalog-words");
    // The words most assets carry: half as many as the search keeps.
    constexpr qint64 wordsRead = 8;
    std::vector<std::pair<QByteArray, std::vector<qint64>>> found;
    try {
        Sqlite::Connection db(path, Sqlite::Connection::Mode::readWrite);
        db.setBusyTimeout(busyTimeoutMilliseconds);
        // Closing the catalog interrupts whatever statement runs.
        ::sqlite3_progress_handler(
            db.handle(), 1000,
            [](void* closing) { return static_cast<std::atomic<bool>*>(closing)->load() ? 1 : 0; },
            &closing_);
        const std::unique_ptr<SearchWords> words = SearchWords::open(db);
        if (!words) throw Sqlite::Error(SQLITE_ERROR, QStringLiteral("the full-text table cannot be followed"));
        const ReadTransaction read(db);
        // In the connection's temporary schema: the catalog file is not touched.
        db.exec("CREATE VIRTUAL TABLE temp.assets_fts_documents USING fts5vocab(main, assets_fts, row);");
        Sqlite::Statement top(db,
                              QStringLiteral("SELECT term FROM temp.assets_fts_documents WHERE doc >= ? "
                                             "ORDER BY doc DESC LIMIT ?;"),
                              {qint64(SearchWords::commonFrom(assets)), wordsRead});
        std::vector<QString> terms;
        while (top.next())
            terms.push_back(QString::fromUtf8(top.bytes(0)));
        size_t held = 0;
        for (const QString& term : terms) {
            // Asked as a search asks for it: the term as typed, a prefix of itself and longer terms.
            const QString asked = QLatin1Char('"') + term + QStringLiteral("\"*");
            const std::optional<QByteArray> key = words->keyOf(asked);
            if (term.contains(QLatin1Char('"')) || !key || *key != term.toUtf8()) continue;
            std::vector<qint64> ids = tableMatches(db, words.get(), asked, key, assets);
            if (ids.empty()) continue;
            // Within what the search keeps; the words the user asks for later push out the
            // least used of these.
            if (held + ids.size() > SearchWords::heldAtMost(assets)) continue;
            held += ids.size();
            found.emplace_back(*key, std::move(ids));
        }
    } catch (const Sqlite::Error& error) {
        if (!closing_) qWarning("The library's common words could not be read ahead: %s", error.what());
        found.clear();
    }
    if (!found.empty() && commonWordsRead()) commonWordsRead()();
    // Handed over in any case: the queue ends the log of rows written meanwhile.
    queue_->async([this, wordsSerial, found = std::move(found)]() mutable {
        const std::optional<std::unordered_set<qint64>> written =
            searchIndex_ ? searchIndex_->takeTextLog() : std::nullopt;
        SearchWords* words = searchIndex_ ? searchIndex_->words() : nullptr;
        if (found.empty() || !words || !written) return;
        // Read for this very index, with no other connection's commit since it was brought up to
        // date (the rows this connection wrote meanwhile are in the log).
        bool current = words->serial() == wordsSerial;
        try {
            current = current && searchIndex_->isCurrent(db_);
        } catch (const Sqlite::Error&) {
            current = false;
        }
        if (!current) {
            // Read again for the index as it stands now (brought up to date by the next search).
            try {
                refreshSearchIndex();
                startReadingCommonWords();
            } catch (const Sqlite::Error&) {
            }
            return;
        }
        for (auto& [key, ids] : found)
            if (!words->held(key)) words->offer(key, std::move(ids), searchIndex_->size());
        // The rows written since the reading began, read again for every kept word. A failure
        // drops the kept words: the table answers for them.
        try {
            const ReadTransaction read(db_);
            words->update(db_, *written);
        } catch (const Sqlite::Error&) {
        }
    });
}

std::vector<QByteArray> Catalog::wordsInMemory() {
    return onQueueOrEmpty([&] {
        std::vector<QByteArray> list;
        if (SearchWords* words = searchIndex_ ? searchIndex_->words() : nullptr) list = words->keys();
        return list;
    });
}
