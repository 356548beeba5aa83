// Spanning against a simulated drive size: an item bigger than any drive the run is given must not
// make the run ask for drive after drive.
#include "RunFixture.h"

namespace {

class SpanningCapacity : public RunTest {};

// Each item that does not fit asks for one further drive, and only one: the item then goes on there
// and the run reaches its end, whatever becomes of the item that is too big.
TEST_F(SpanningCapacity, AnItemBiggerThanAnEmptyDriveAsksForOneDriveOnly) {
    const std::vector<MediaItem> items = {sourceItem(QStringLiteral("BIG.JPG"), 5000, 1),
                                          sourceItem(QStringLiteral("SMALL.JPG"), 200, 2)};
    int asked = 0;
    archiver().requestNextDrive = [&](qint64, const QString&) -> std::optional<QUrl> {
        if (++asked > 10) return std::nullopt; // a looping engine ends here and fails below
        return url(scratch_.file(QStringLiteral("Next%1/Archive").arg(asked)));
    };
    ArchiveOptions options(url(scratch_.file(QStringLiteral("First/Archive"))));
    options.layout = ArchiveLayout::flat;
    options.allowSpanning = true;
    options.makePreviews = false;
    options.writeDriveIndex = false;
    options.debugCapacity = 1000;

    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(done.finished);
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.itemsDone, 2);
    EXPECT_EQ(done.copied + done.failed, 2);
    EXPECT_EQ(names(scratch_.file(QStringLiteral("Next2/Archive"))).filter(".JPG"), QStringList{"SMALL.JPG"});
}

} // namespace
