// The opening checks: the shoot scanned into its items with their companions, and its metadata.
#include "analysis/Pipeline.h"
#include "core/Url.h"
#include "media/MediaScanner.h"
#include "selftest/Fixtures.h"
#include "selftest/RunState.h"

namespace SelfTest {

// Takes the shoot folder through three stages: a scan into items, a metadata read and an analysis
// with vision on. Each stage works on the list the one before it returned, so their order is
// fixed. The analysed items and feature prints are then moved into the run state.
void openingChecks(RunState& run) {
    const auto never = [] { return false; };
    std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(run.shoot)}, {}, never);
    run.report.check(items.size() == 9,
                     QStringLiteral("scanner found 9 items (got %1)").arg(static_cast<qint64>(items.size())));

    const MediaItem* live = itemNamed(items, QStringLiteral("IMG_0001.jpg"));
    // -1 marks a missing item, so the message tells it apart from a photo found with 0 companions.
    const qint64 companions = live ? static_cast<qint64>(live->companions.size()) : -1;
    run.report.check(companions == 2,
                     QStringLiteral("IMG_0001 keeps its .MOV and .xmp together (got %1)").arg(companions));
    run.report.check(live && live->isLivePhoto(), QStringLiteral("IMG_0001 seen as a Live Photo"));

    // Replaces the whole list, so `live` must not be used past this point; the next lookup
    // searches the new one.
    items = Pipeline::readMetadata(
        items, [](qint64) {}, never);
    const MediaItem* blurredFrame = itemNamed(items, QStringLiteral("DSC_0102.jpg"));
    run.report.check(blurredFrame && blurredFrame->cameraModel == QStringLiteral("TestCam"),
                     QStringLiteral("camera model read from EXIF"));
    run.report.check(blurredFrame && blurredFrame->captureDate.has_value(),
                     QStringLiteral("capture date read from EXIF"));

    Pipeline::Analysis analysis = Pipeline::analyze(
        items, UseVision::Yes, [](qint64) {}, never);
    run.items = std::move(analysis.items);
    run.prints = std::move(analysis.featurePrints);
}

} // namespace SelfTest
