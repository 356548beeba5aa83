// Faces grouped into people: clustering by embedding distance, naming and merging clusters.
#include "analysis/Faces.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

#include <QSet>

#include <cmath>

namespace {

// Embeddings of different lengths come from different models and are never the same person.
constexpr float otherLengthDistance = 2.0f;
constexpr int peopleListed = 60;

float distance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return otherLengthDistance;
    float sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

} // namespace

void Catalog::loadCentroids() {
    if (centroidsLoaded_) return;
    std::map<qint64, Centroid> sums;
    Statement rows(db_, QStringLiteral("SELECT cluster, embedding FROM faces;"));
    while (rows.next()) {
        const QByteArray blob = rows.blob(1); // NULL reads as empty
        if (blob.isEmpty()) continue;
        const std::vector<float> embedding = Faces::floats(blob);
        const auto [entry, added] = sums.try_emplace(rows.integer(0), Centroid{embedding, 1});
        Centroid& sum = entry->second;
        // The first face read fixes a cluster's length.
        if (added || sum.vec.size() != embedding.size()) continue;
        for (size_t i = 0; i < embedding.size(); ++i)
            sum.vec[i] += embedding[i];
        ++sum.n;
    }
    // The centroid is the direction of the sum, not the mean.
    for (auto& [cluster, sum] : sums)
        centroids_[cluster] = {Faces::normalized(std::move(sum.vec)), sum.n};
    // Only a whole read counts: with some clusters missing, faces of known people would start new ones.
    centroidsLoaded_ = true;
}

// Above every cluster with faces, every cluster that keeps a name (whose faces may all be gone, and
// whose name a reused number would inherit) and every centroid still in memory. Throws when the
// database cannot answer, so that a face is never filed into a cluster by accident.
std::optional<qint64> Catalog::newCluster() {
    Statement highest(db_, QStringLiteral("SELECT MAX(c) FROM (SELECT MAX(cluster) AS c FROM faces "
                                          "UNION ALL SELECT MAX(cluster) FROM people);"));
    if (!highest.next()) return std::nullopt;
    qint64 top = highest.integer(0); // NULL (no faces, no names) reads as 0
    if (!centroids_.empty()) top = std::max(top, centroids_.rbegin()->first);
    return top + 1;
}

bool Catalog::addFace(qint64 assetID, const std::vector<float>& embedding,
                      const std::optional<QString>& thumbName) {
    return onQueueOrEmpty([&] {
        loadCentroids();
        const float threshold = Faces::sameThreshold;
        std::optional<qint64> winner;
        float best = 0;
        for (const auto& [cluster, centroid] : centroids_) {
            const float d = distance(embedding, centroid.vec);
            if (d < threshold && (!winner || d < best)) {
                winner = cluster;
                best = d;
            }
        }
        qint64 cluster = 0;
        Centroid moved;
        if (winner) {
            cluster = *winner;
            const Centroid& centroid = centroids_[cluster];
            const size_t length = std::min(centroid.vec.size(), embedding.size());
            std::vector<float> merged(length);
            const auto n = float(centroid.n);
            for (size_t i = 0; i < length; ++i)
                merged[i] = (centroid.vec[i] * n + embedding[i]) / (n + 1);
            moved = {Faces::normalized(std::move(merged)), centroid.n + 1};
        } else {
            const std::optional<qint64> fresh = newCluster();
            if (!fresh) {
                qWarning("Face of asset %lld not recorded: no new cluster number",
                         static_cast<long long>(assetID));
                return false;
            }
            cluster = *fresh;
            moved = {embedding, 1};
        }
        // The face's row and the people text it names go together, and the centroid moves only
        // with them, so a face that is not recorded leaves no trace.
        db_.transaction([&] {
            Statement(db_,
                      QStringLiteral("INSERT INTO faces(asset_id,cluster,embedding,thumb) VALUES(?,?,?,?);"),
                      {assetID, cluster, Faces::bytes(embedding), sqlText(thumbName)})
                .run();
            bool named = false;
            {
                Statement name(db_, QStringLiteral("SELECT name FROM people WHERE cluster=?;"), {cluster});
                named = name.next() && !name.isNull(0);
            }
            if (named) refreshPeople(assetID);
        });
        centroids_[cluster] = std::move(moved);
        return true;
    });
}

void Catalog::refreshPeople(qint64 assetID) {
    QStringList names;
    {
        Statement rows(
            db_,
            QStringLiteral("SELECT DISTINCT p.name FROM faces f JOIN people p ON p.cluster=f.cluster "
                           "WHERE f.asset_id=?;"),
            {assetID});
        while (rows.next())
            names.append(rows.text(0));
    }
    Statement(db_, QStringLiteral("UPDATE assets SET people=? WHERE id=?;"),
              {names.join(QStringLiteral(", ")), assetID})
        .run();
    reindex(assetID);
}

std::vector<CatalogPerson> Catalog::people(int minFaces) {
    return onQueueOrEmpty([&] {
        std::vector<CatalogPerson> listed;
        QSet<QString> names;
        Statement rows(
            db_,
            QStringLiteral("SELECT f.cluster, p.name, COUNT(*), COUNT(DISTINCT f.asset_id), MIN(f.thumb)\n"
                           "FROM faces f LEFT JOIN people p ON p.cluster=f.cluster\n"
                           "GROUP BY f.cluster HAVING COUNT(*) >= ? OR p.name IS NOT NULL\n"
                           "ORDER BY (p.name IS NULL), COUNT(*) DESC LIMIT %1;")
                .arg(peopleListed),
            {qint64(minFaces)});
        while (rows.next()) {
            CatalogPerson person{rows.integer(0), rows.optionalText(1), rows.integer(2), rows.integer(3),
                                 rows.optionalText(4)};
            // Names the lookup in namePerson() does not fold (letters outside ASCII) can differ in
            // case only; the larger cluster, listed first, stands for them.
            if (person.name) {
                const QString folded = person.name->toLower();
                if (names.contains(folded)) continue;
                names.insert(folded);
            }
            listed.push_back(std::move(person));
        }
        return listed;
    });
}

bool Catalog::namePerson(qint64 cluster, const QString& name) {
    const QString trimmed = name.trimmed();
    return onQueueOrEmpty([&] {
        // A merge moves faces, names and people texts together: half of it would show a person
        // under two names, or faces under a name the user replaced.
        bool merged = false;
        db_.transaction([&] {
            qint64 survivor = cluster;
            if (trimmed.isEmpty()) {
                Statement(db_, QStringLiteral("DELETE FROM people WHERE cluster=?;"), {cluster}).run();
            } else {
                std::optional<qint64> other;
                {
                    Statement lookup(db_,
                                     QStringLiteral("SELECT cluster FROM people WHERE name=? COLLATE "
                                                    "NOCASE AND cluster<>? LIMIT 1;"),
                                     {trimmed, cluster});
                    if (lookup.next()) other = lookup.integer(0);
                }
                if (other) {
                    Statement(db_, QStringLiteral("UPDATE faces SET cluster=? WHERE cluster=?;"),
                              {*other, cluster})
                        .run();
                    Statement(db_, QStringLiteral("DELETE FROM people WHERE cluster=?;"), {cluster}).run();
                    merged = true;
                    survivor = *other;
                }
                Statement(db_, QStringLiteral("INSERT OR REPLACE INTO people(cluster,name) VALUES(?,?);"),
                          {survivor, trimmed})
                    .run();
            }
            std::vector<qint64> assets;
            {
                Statement rows(db_,
                               QStringLiteral("SELECT DISTINCT asset_id FROM faces WHERE cluster IN (?,?);"),
                               {survivor, cluster});
                while (rows.next())
                    assets.push_back(rows.integer(0));
            }
            for (qint64 asset : assets)
                refreshPeople(asset);
        });
        if (merged) {
            // The merged cluster's faces now count towards the survivor: every centroid is
            // recomputed from the table when the next face comes.
            centroids_.clear();
            centroidsLoaded_ = false;
        }
        return true;
    });
}
