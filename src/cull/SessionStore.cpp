// Saving, loading, listing and forgetting saved culls in the "Sessions" folder.
#include "cull/SessionStore.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/PrintsArchive.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileStamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>

namespace SessionStore {

namespace {

// The store reports no failure by design: each one ends in nothing written, nothing found or one
// entry skipped, and the cull goes on. The catches below say which of these applies.

QString jsonPath(const QString& key) {
    return directory() + QLatin1Char('/') + key + QStringLiteral(".json");
}

QString printsPath(const QString& key) {
    return directory() + QLatin1Char('/') + key + QStringLiteral(".prints");
}

Json recordJson(const Saved& saved, const std::function<Json(const MediaItem&)>& itemJson) {
    Json object = Json::object();
    writeRequired(object, "version", saved.version);
    writeRequired(object, "key", saved.key);
    writeRequired(object, "title", saved.title);
    writeRequired(object, "roots", saved.roots);
    if (saved.photosScope) object["photosScope"] = saved.photosScope->toJson();
    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(saved.items.size());
    for (const MediaItem& item : saved.items)
        items.push_back(itemJson(item));
    object["items"] = std::move(items);
    writeRequired(object, "savedAt", saved.savedAt);
    return object;
}

// A score that is not a number ranks nothing; storing it as 0 keeps the rest of the cull savable.
// Non-finite optional measurements are already left out by the item's own form.
Json storableItemJson(const MediaItem& item) {
    if (std::isfinite(item.score)) return item.toJson();
    MediaItem copy = item;
    copy.score = 0;
    return copy.toJson();
}

// Elements of the top-level "items" array are read in runs of this many, side by side.
constexpr size_t itemsPerRun = 256;

// Where the elements of the top-level "items" array lie in a record's text: the array's brackets,
// the number of commas between its elements, and the offset of every itemsPerRun-th comma, where
// one run of elements ends and the next begins. Only those few offsets are kept: a crafted text of
// millions of empty elements must not cost memory for each.
struct ItemsSpan {
    size_t open = 0;
    size_t close = 0;
    size_t commas = 0;
    std::vector<size_t> cuts;
};

// Whether a string's text between its quotes stands for "items". The parser reads escapes, so
// "it\u0065ms" names the same key and, coming later, is the one the whole text keeps.
bool namesItems(std::string_view quoted) {
    if (quoted.find('\\') == std::string_view::npos) return quoted == "items";
    try {
        std::string text;
        text.reserve(quoted.size() + 2);
        text.append(1, '"').append(quoted).append(1, '"');
        const Json key = Json::parse(text);
        return key.is_string() && key.get_ref<const std::string&>() == "items";
    } catch (const std::exception&) {
        return false; // no string at all: the whole text fails to parse as well
    }
}

// One pass over the text that skips strings and counts nesting. Nothing when the text has no
// "items" array at the top level, has two, or ends inside a string: the caller then parses the
// text whole, which decides what such a text means.
std::optional<ItemsSpan> findItems(std::string_view text) {
    std::optional<ItemsSpan> found;
    bool inArray = false;
    bool keyIsItems = false; // the last string at the top level was "items", followed by ':' so far
    int depth = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            const size_t start = at + 1;
            for (++at; at < text.size() && text[at] != '"'; ++at)
                if (text[at] == '\\') ++at;
            if (at >= text.size()) return std::nullopt;
            keyIsItems = depth == 1 && namesItems(text.substr(start, at - start));
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == ':') continue;
        if (c == '[' && depth == 1 && keyIsItems) {
            if (found) return std::nullopt;
            found = ItemsSpan{at, 0, 0, {}};
            inArray = true;
        } else if (c == ',' && depth == 2 && inArray) {
            if (++found->commas % itemsPerRun == 0) found->cuts.push_back(at);
        } else if (c == ']' && depth == 2 && inArray) {
            found->close = at;
            inArray = false;
        }
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        keyIsItems = false;
    }
    if (inArray) return std::nullopt;
    return found;
}

// What reading a record does with its items, handed to it parsed: `start(runs)` comes first, and
// again, forgetting everything taken, when a later "items" key replaces an earlier one;
// `take(run, items)` is given the elements of one run (run k holds elements k × itemsPerRun onwards,
// in order; runs may come on several threads at once) and throws on an element that is no item.
struct ItemsReader {
    std::function<void(size_t runs)> start;
    std::function<void(size_t run, const Json& items)> take;
};

// Parsing is most of reading a large record, and one parser reads one character after another.
// The record is our own JSON, so its items can be cut apart at the commas between them and each
// run parsed on its own, side by side; the rest is parsed with "items" left empty. Nothing when any
// part does not parse or hold what it should: the caller then reads the text whole. Memory follows
// what was parsed, never the number of elements the commas announce.
std::optional<Saved> readRecordInRuns(std::string_view text, const ItemsReader& reader) {
    const auto span = findItems(text);
    if (!span) return std::nullopt;
    const bool empty =
        span->commas == 0 &&
        text.substr(span->open + 1, span->close - span->open - 1).find_first_not_of(" \n\t\r") ==
            std::string_view::npos;
    const size_t count = empty ? 0 : span->commas + 1;
    const size_t runs = (count + itemsPerRun - 1) / itemsPerRun;
    try {
        std::string rest;
        rest.reserve(text.size() - (span->close - span->open) + 2);
        rest.append(text.substr(0, span->open)).append("[]").append(text.substr(span->close + 1));
        Saved saved = Saved::fromJson(Json::parse(rest));
        reader.start(runs);
        std::atomic<bool> failed = false;
        std::vector<size_t> indices(runs);
        std::iota(indices.begin(), indices.end(), size_t(0));
        QtConcurrent::blockingMap(&CullPools::records(), indices, [&](size_t index) {
            if (failed.load(std::memory_order_relaxed)) return; // the record is lost already
            // From the bracket or comma before the run's first element to the one after its last.
            const size_t from = index == 0 ? span->open : span->cuts[index - 1];
            const size_t to = index + 1 == runs ? span->close : span->cuts[index];
            const size_t expected = std::min(itemsPerRun, count - index * itemsPerRun);
            try {
                std::string part(text.substr(from, to - from + 1));
                part.front() = '[';
                part.back() = ']';
                const Json items = Json::parse(part);
                if (!items.is_array() || items.size() != expected) throw std::runtime_error("cut");
                reader.take(index, items);
            } catch (const std::exception&) {
                failed = true;
            }
        });
        if (failed) return std::nullopt;
        return saved;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole text parsed as one, the elements of the top-level "items" handed to the reader one at
// a time as the parser completes each and then dropped, so that what the parser holds is one
// element, not the array; all come as run 0, in order. A later "items" key replaces an earlier one,
// as in a whole parse.
std::optional<Saved> readRecordWhole(std::string_view text, const ItemsReader& reader) {
    bool inItems = false;
    bool keyIsItems = false;
    bool failed = false;
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 1 && event == Event::key) {
            keyIsItems = parsed.is_string() && parsed.get_ref<const std::string&>() == "items";
            return true;
        }
        if (depth == 1 && event == Event::array_start && keyIsItems) {
            inItems = true;
            failed = false;
            reader.start(0);
            return true;
        }
        if (depth == 1 && event == Event::array_end) inItems = false;
        const bool element =
            depth == 2 && inItems &&
            (event == Event::object_end || event == Event::array_end || event == Event::value);
        if (!element) return true;
        if (!failed) {
            try {
                reader.take(0, Json::array({std::move(parsed)}));
            } catch (const std::exception&) {
                failed = true; // unless a later "items" replaces this one, the record is unreadable
            }
        }
        return false; // dropped from the parsed text
    };
    try {
        const Json json = Json::parse(text.begin(), text.end(), callback);
        if (failed) return std::nullopt;
        return Saved::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt; // not JSON, or not a complete record: unreadable as a whole
    }
}

std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt; // missing or unreadable: no saved cull
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

std::optional<Saved> readRecord(const QString& path) {
    const auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    const std::string_view text(bytes->constData(), size_t(bytes->size()));
    // Each run decodes into its own list, so the items held are those decoded so far.
    std::vector<std::vector<MediaItem>> runs;
    const ItemsReader decoding{[&](size_t count) {
                                   runs.clear();
                                   runs.resize(count);
                               },
                               [&](size_t run, const Json& items) {
                                   if (run >= runs.size())
                                       runs.resize(run + 1); // the whole text gives every item as run 0
                                   std::vector<MediaItem>& decoded = runs[run];
                                   for (const Json& element : items)
                                       decoded.push_back(MediaItem::fromJson(element));
                               }};
    auto saved = readRecordInRuns(text, decoding);
    if (!saved) saved = readRecordWhole(text, decoding);
    if (!saved) return std::nullopt;
    size_t total = 0;
    for (const auto& run : runs)
        total += run.size();
    saved->items.reserve(total);
    for (auto& run : runs) {
        std::move(run.begin(), run.end(), std::back_inserter(saved->items));
        std::vector<MediaItem>().swap(run);
    }
    return saved;
}

// A summary read without keeping any item: each is decoded on its own, only to be sure the cull it
// belongs to can be resumed (one that does not decode makes the record unreadable, as loading it
// would find), counted and dropped. Memory stays that of the text and one run of items.
std::optional<Summary> readSummary(const QString& path) {
    const auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    const std::string_view text(bytes->constData(), size_t(bytes->size()));
    std::mutex mutex;
    qint64 count = 0;
    qint64 reviewed = 0;
    const ItemsReader counting{[&](size_t) {
                                   count = 0;
                                   reviewed = 0;
                               },
                               [&](size_t, const Json& items) {
                                   qint64 flagged = 0;
                                   for (const Json& element : items)
                                       if (MediaItem::fromJson(element).flag != CullFlag::none) ++flagged;
                                   const std::lock_guard lock(mutex);
                                   count += qint64(items.size());
                                   reviewed += flagged;
                               }};
    auto saved = readRecordInRuns(text, counting);
    if (!saved) saved = readRecordWhole(text, counting);
    if (!saved) return std::nullopt;
    return Summary{saved->key,     saved->title, saved->roots, saved->photosScope,
                   saved->savedAt, count,        reviewed};
}

Summary summaryOf(const Saved& saved) {
    Summary summary{saved.key,
                    saved.title,
                    saved.roots,
                    saved.photosScope,
                    saved.savedAt,
                    static_cast<qint64>(saved.items.size()),
                    0};
    summary.reviewed = std::count_if(saved.items.cbegin(), saved.items.cend(),
                                     [](const MediaItem& item) { return item.flag != CullFlag::none; });
    return summary;
}

// Summaries of files already decoded, so that listing after every save costs a folder listing
// rather than decoding eight whole culls. An entry holds only while its file keeps its size and
// nanosecond modification time. A rewrite within one clock tick can keep both, so every write or
// removal through the store drops its file's entry, and a summary read while any such change
// happened is not kept (the generation).
struct SummaryCache {
    struct Entry {
        FileStamp stamp;
        std::optional<Summary> summary; // nothing: the file did not decode
    };
    std::mutex mutex;
    QHash<QString, Entry> entries;
    quint64 generation = 0;
};

SummaryCache& summaryCache() {
    static SummaryCache cache;
    return cache;
}

// Called after every write or removal of `key`'s JSON file through the store, with the summary
// of what the file now holds when it is known: the cull lists its saved culls right after each
// save, and must not decode its own file again for that.
void fileChanged(const QString& key, const std::optional<Summary>& written = std::nullopt) {
    SummaryCache& cache = summaryCache();
    const QString name = key + QStringLiteral(".json");
    quint64 generation = 0;
    {
        const std::lock_guard lock(cache.mutex);
        generation = ++cache.generation;
        cache.entries.remove(name);
    }
    if (!written) return;
    const auto stamp = FileStamp::read(jsonPath(key));
    if (!stamp) return;
    // Another change since the bump means the stamp may be of a newer file than `written`.
    const std::lock_guard lock(cache.mutex);
    if (cache.generation == generation) cache.entries.insert(name, {*stamp, written});
}

struct Listed {
    QString name;
    std::optional<FileStamp> stamp; // nothing: its date cannot be read
};

std::optional<Summary> cachedSummary(const QString& folder, const Listed& entry) {
    SummaryCache& cache = summaryCache();
    quint64 generation = 0;
    {
        const std::lock_guard lock(cache.mutex);
        const auto found = cache.entries.constFind(entry.name);
        if (entry.stamp && found != cache.entries.cend() && found->stamp == *entry.stamp)
            return found->summary;
        generation = cache.generation;
    }
    std::optional<Summary> summary = readSummary(folder + QLatin1Char('/') + entry.name);
    // A key that cannot name its own files is not one of the store's records: listing it would
    // offer a cull that can be neither resumed from nor forgotten.
    if (summary && !isFileKey(summary->key)) summary.reset();
    if (!entry.stamp) return summary;
    const std::lock_guard lock(cache.mutex);
    if (cache.generation == generation) cache.entries.insert(entry.name, {*entry.stamp, summary});
    return summary;
}

// Decoding the items is most of reading a large saved cull. They are independent of each other, so a
// large record decodes them in runs side by side, each into a list of its own, so that what is held
// is what decoded rather than what the array's length announces; the first failure in item order is
// the one thrown, as a decoding one by one would throw it.
std::vector<MediaItem> decodeItems(const Json& items) {
    constexpr size_t run = 512;
    const size_t count = items.size();
    const size_t runs = (count + run - 1) / run;
    std::vector<std::vector<MediaItem>> decoded(runs);
    std::vector<std::exception_ptr> failures(runs);
    std::atomic<size_t> firstFailed = runs;
    const auto decodeRun = [&](size_t index) {
        // A run after a failed one is not needed; one before it still is, for its own failure.
        if (index > firstFailed.load(std::memory_order_relaxed)) return;
        try {
            for (size_t position = index * run; position < std::min(count, (index + 1) * run); ++position)
                decoded[index].push_back(MediaItem::fromJson(items[position]));
        } catch (...) {
            failures[index] = std::current_exception();
            std::vector<MediaItem>().swap(decoded[index]);
            size_t seen = firstFailed.load();
            while (index < seen && !firstFailed.compare_exchange_weak(seen, index)) {
            }
        }
    };
    if (runs <= 1) {
        if (runs == 1) decodeRun(0);
    } else {
        std::vector<size_t> indices(runs);
        std::iota(indices.begin(), indices.end(), size_t(0));
        QtConcurrent::blockingMap(&CullPools::records(), indices, decodeRun);
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    std::vector<MediaItem> all;
    all.reserve(count);
    for (std::vector<MediaItem>& part : decoded) {
        std::move(part.begin(), part.end(), std::back_inserter(all));
        std::vector<MediaItem>().swap(part);
    }
    return all;
}

bool newer(const Listed& a, const Listed& b) {
    if (!b.stamp) return a.stamp.has_value();
    if (!a.stamp) return false;
    return std::pair(a.stamp->seconds, a.stamp->nanoseconds) >
           std::pair(b.stamp->seconds, b.stamp->nanoseconds);
}

} // namespace

Json Saved::toJson() const {
    return recordJson(*this, [](const MediaItem& item) { return item.toJson(); });
}

Saved Saved::fromJson(const Json& json) {
    JsonRead::requireObject(json, "saved cull");
    Saved saved;
    JsonRead::required(json, "version", saved.version);
    JsonRead::required(json, "key", saved.key);
    JsonRead::required(json, "title", saved.title);
    JsonRead::required(json, "roots", saved.roots);
    if (const Json* scope = JsonRead::member(json, "photosScope")) {
        try {
            saved.photosScope = PhotosSource::Scope::fromJson(*scope);
        } catch (const std::exception& error) {
            JsonRead::failKey("photosScope", error);
        }
    }
    const Json* items = JsonRead::member(json, "items");
    if (!items) throw DecodingError(QStringLiteral("items: missing"));
    if (!items->is_array()) throw DecodingError(QStringLiteral("items: expected an array"));
    try {
        saved.items = decodeItems(*items);
    } catch (const std::exception& error) {
        JsonRead::failKey("items", error);
    }
    JsonRead::required(json, "savedAt", saved.savedAt);
    return saved;
}

QString directory() {
    const QString path = Url::path(Catalog::supportDirectory()) + QStringLiteral("/Sessions");
    QDir().mkpath(path); // a failure shows as the store's own file access failing
    return path;
}

void save(const Saved& saved, const FeaturePrintMap& prints) {
    if (!isFileKey(saved.key)) return;
    std::optional<Summary> written;
    try {
        const Json json = recordJson(saved, storableItemJson);
        const std::string text = json.dump();
        AtomicFile::write(jsonPath(saved.key), QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        // Decoded from the JSON value the text was made from, so that it is exactly what listing
        // the file would read, the strict checks of every item included.
        written = summaryOf(Saved::fromJson(json));
    } catch (const std::exception&) {
        // Not encoded or not written: the previous JSON file, if any, stays whole. Or written but
        // not decodable: listing will skip it, as it skips any such file.
    }
    fileChanged(saved.key, written);
    try {
        AtomicFile::write(printsPath(saved.key), PrintsArchive::encode(prints));
    } catch (const std::exception&) {
        // Not written: the previous prints stay; a loader copes with prints that do not match.
    }
}

std::optional<Loaded> load(const QString& key) {
    if (!isFileKey(key)) return std::nullopt;
    // For a large cull each file takes about as long to decode as the other: they go side by side.
    QFuture<FeaturePrintMap> prints = QtConcurrent::run(&CullPools::records(), [path = printsPath(key)] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return FeaturePrintMap(); // no prints: resumed without
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return FeaturePrintMap();
        return PrintsArchive::decode(bytes);
    });
    auto saved = readRecord(jsonPath(key));
    // Taken either way, so the decoding never outlives the call.
    FeaturePrintMap decoded = prints.result();
    if (!saved) return std::nullopt;
    return Loaded{std::move(*saved), std::move(decoded)};
}

void remove(const QString& key) {
    if (!isFileKey(key)) return;
    QFile::remove(jsonPath(key)); // missing or not removable: nothing to do
    QFile::remove(printsPath(key));
    fileChanged(key);
}

std::vector<Summary> recent(int limit) {
    if (limit <= 0) return {};
    const QString folder = directory();
    const QDir dir(folder);
    if (!dir.exists()) return {};
    std::vector<Listed> listed;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() != QStringLiteral("json")) continue;
        listed.push_back({name, FileStamp::read(folder + QLatin1Char('/') + name)});
    }
    std::stable_sort(listed.begin(), listed.end(), newer);
    if (listed.size() > size_t(limit)) listed.resize(size_t(limit));

    std::vector<Summary> summaries;
    for (const Listed& entry : listed) {
        if (auto summary = cachedSummary(folder, entry)) summaries.push_back(std::move(*summary));
    }
    return summaries;
}

} // namespace SessionStore
