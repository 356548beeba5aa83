// The self-test's closing families in run order: copies with their own extras and edited
// sidecars, Live Photo extras and skip decisions, and the last checks with the recovery run.
#pragma once

#include "cull/AutoCull.h"
#include "media/MediaItem.h"
#include "selftest/RunState.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <vector>

namespace SelfTest {

// What the G3 scenario leaves for H1: the analysed, grouped items of its five copies and their groups.
struct G3Outcome {
    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;
};

// Scenarios G3 (byte-identical copies told apart by their own video or edit sidecar) and G4 (edited
// sidecars on a drive, a clashing set going in as " (2)", card mode noticing an edited sidecar).
G3Outcome extrasChecks(RunState& run);
// Scenarios H1 to H4: auto-cull sparing copies with their own extras, photo-library Live Photos as
// a same-picture set, their skip decisions on a drive, and the at-risk view of a Live Photo.
void livePhotoChecks(RunState& run, const G3Outcome& g3);
// Scenario H5 (card mode and a sidecar rewritten at the same size and time), one single verified
// copy, then the recovery self-test, whose error becomes one failed check.
void lastChecks(RunState& run);

// The first of `items` whose main file lies directly in a folder named `folder`; null when none does.
const MediaItem* g3Item(const std::vector<MediaItem>& items, const QString& folder);
// The groups in the standard array form, each as its kind's stored name, "×" and its member count.
QString groupsText(const std::vector<MediaGroup>& groups);
// The identities the plan rejects.
std::set<QUuid> rejectedBy(const std::vector<AutoCullDecision>& plan);
// The catalog at `path` (its previews beside it), or null when it cannot be opened (logged): the
// scenario then reports its setup check as failed and the run goes on.
std::unique_ptr<Catalog> openCatalog(const QString& path);
// xmp(rating) written atomically as UTF-8 over `path`; a failure is only logged, and shows as the
// checks that read the sidecar failing.
void writeSidecar(const QString& path, int rating);

} // namespace SelfTest
