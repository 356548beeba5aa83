// The catalog extras of a run's recorded items, made beside the copies rather than between them:
// an item is recorded with empty extras, and its preview, labels, text and faces are made on a
// pool of their own and written into its rows once ready.
#pragma once

#include "archive/Archiver.h"

#include "media/MediaItem.h"

#include <QString>

#include <memory>
#include <vector>

class Catalog;

// Owned by one engine and used on its run's thread. Memory stays bounded: at most `capacity` items
// wait, and add() blocks while that many do. Whatever is left when the queue goes is waited for
// first, so an engine that outlives its rows' extras never exists.
class ExtrasQueue {
public:
    // Items that may wait for a thread at once; each holds only its media item.
    static constexpr size_t capacity = 64;

    // `engine` is asked for its cancellation before each item is made: a cancelled engine's items
    // still waiting are dropped, and their rows keep the empty extras.
    ExtrasQueue(Catalog& catalog, const Archiver& engine);
    ~ExtrasQueue();
    ExtrasQueue(const ExtrasQueue&) = delete;
    ExtrasQueue& operator=(const ExtrasQueue&) = delete;

    // Queues the extras of `item`, recorded as `assetIDs` (one row per drive; the faces go to the
    // first), with `key` naming its preview. Blocks while the queue is full; when no item has been
    // finished for Archiver::extrasWait meanwhile, the item is left without extras, as the blocking
    // form leaves an item whose extras are late.
    void add(const MediaItem& item, const QString& key, std::vector<qint64> assetIDs,
             Archiver::ReadText readText, Archiver::FindFaces findFaces);

    // Starts making the extras of `item` before its copy, so that they are ready when it is
    // recorded: its file is read as it is now, and what is made is used only when add() gives the
    // key that file had then (the verified copy is that file); else add() makes them afresh. The
    // preview of a photo never recorded may be left in the previews folder, as a late extras task
    // leaves one. Videos, photo-library items and large files are left to add(); an item already
    // asked for is not asked for again.
    void prepare(const MediaItem& item, Archiver::ReadText readText, Archiver::FindFaces findFaces);

    // Waits until every queued item's extras are in the catalog or were dropped, and until no
    // draft is being made; drafts not yet started are dropped. False when the
    // queue stalled (no item finished for Archiver::extrasWait): the items still out are then given
    // up for good, their late results discarded, and the queue takes nothing more.
    bool waitForAll();

    // Threads of the shared pool that make extras.
    static int threads();

private:
    struct State;
    std::shared_ptr<State> state_;
};
