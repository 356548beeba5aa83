// Background writes of saved culls, one at a time in the order they were asked for.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "cull/ItemsCopy.h"
#include "cull/SessionStore.h"

#include <QFuture>

#include <memory>
#include <vector>

// Two saves of one cull can be asked for moments apart (a debounced save and then a close); run
// side by side, the older record could land last and take the newer flags with it. So every save
// goes to one low-priority thread of its own and runs after all saves started before it: the record
// started last is the one left on disk, and a long drive look-up never holds a save up.
namespace CullSaves {

// Queues the write of `record` and `prints` (copies, so later edits cannot reach them) and returns
// at once. The store reports no failure; a failed write leaves the earlier saved cull in place. The
// future finishes when this write is done. Any thread.
QFuture<void> start(SessionStore::Saved record, FeaturePrintMap prints);
// The same for a record whose items are given apart: they are put together into the record on the
// saves' thread, so the caller shares an unchanging copy and copies only what changed since.
QFuture<void> start(SessionStore::Saved header, ItemsCopy items, FeaturePrintMap prints);

// Blocks until every save of the cull `key` started so far has been written: an opening of that
// cull loads the saved record only then, so the record it merges is never older than the latest
// flags. Returns at once when none is pending. Any thread but the saves' own.
void waitFor(const QString& key);

// How many saves this process has started: what a test counts a burst of changes by.
qint64 startedCount();

} // namespace CullSaves
