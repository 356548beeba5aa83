// Searching the catalog and reading its lists for the library screen.
#include "models/LibraryModel.h"

#include "catalog/Catalog.h"
#include "core/OwnedFuture.h"
#include "models/LibraryPools.h"

#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace {

// The lists beside the results, read together on a pool thread.
struct Lists {
    std::vector<CatalogVolume> volumes;
    std::vector<int> years;
    qint64 total = 0;
    std::vector<CatalogPerson> people;
};

} // namespace

void LibraryModel::search() {
    // Searches may finish out of order (a word search takes longer than a drive filter), so only
    // the one started last publishes: an older query's rows never replace a newer filter's.
    const quint64 generation = ++searchGeneration_;
    OwnedFuture::then(
        this,
        QtConcurrent::run(&LibraryPools::reads(),
                          [&catalog = catalog(), query = query()] { return catalog.search(query); }),
        [this, generation](QFuture<std::vector<CatalogAsset>> done) {
            if (generation != searchGeneration_) return;
            setResults(done.takeResult()); // moved, not copied, on the main thread
            if (selection_ && std::none_of(results_.begin(), results_.end(), [&](const CatalogAsset& asset) {
                    return asset.id == *selection_;
                }))
                setSelection(std::nullopt);
        });
}

void LibraryModel::refresh() {
    // The labels are a small read, made synchronously so the drive list never shows a drive
    // without its label.
    setDriveLabels(catalog().driveLabels());
    const quint64 generation = ++refreshGeneration_;
    OwnedFuture::then(this,
                      QtConcurrent::run(&LibraryPools::reads(),
                                        [&catalog = catalog()] {
                                            Lists lists;
                                            lists.volumes = catalog.volumes();
                                            lists.years = catalog.years();
                                            lists.total = catalog.totalCount();
                                            lists.people = catalog.people(2);
                                            return lists;
                                        }),
                      [this, generation](QFuture<Lists> done) {
                          // An older refresh finishing last would put back lists from before a change (a
                          // forgotten drive, a rebuild); the newer one publishes and searches instead.
                          if (generation != refreshGeneration_) return;
                          Lists lists = done.takeResult();
                          std::erase_if(lists.volumes,
                                        [](const CatalogVolume& volume) { return volume.assetCount < 1; });
                          setVolumes(std::move(lists.volumes));
                          setYears(std::move(lists.years));
                          setTotal(lists.total);
                          setPeople(std::move(lists.people));
                          dropUnlistedFilters();
                          search();
                      });
}

void LibraryModel::dropUnlistedFilters() {
    // A drive removed from the library or gone in a rebuild, or a year none of the items left was
    // captured in, has no entry in its picker: kept as a filter it would hide every result, with
    // nothing on screen that shows it or takes it back. The search that follows covers both.
    const bool driveListed =
        volumeUUID_ && std::any_of(volumes_.begin(), volumes_.end(),
                                   [&](const CatalogVolume& volume) { return volume.uuid == *volumeUUID_; });
    if (volumeUUID_ && !driveListed) {
        volumeUUID_.reset();
        emit volumeUUIDChanged();
    }
    if (year_ && std::find(years_.begin(), years_.end(), *year_) == years_.end()) {
        year_.reset();
        emit yearChanged();
    }
}
