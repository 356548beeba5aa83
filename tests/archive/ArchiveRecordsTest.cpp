// The archive run's value records: progress arithmetic, layouts from text, drive identity, and the
// engine's cancellation flag.
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks the small values a run is set up with and reports through, without starting a run. The
// progress and layout tests feed tables of inputs to the arithmetic and the text lookup, while the
// drive and options tests build records and compare their fields. The last one makes a real engine
// over a catalog in a temporary folder, but goes no further than its flag and hooks. Each test
// builds its own objects, so their order does not matter.
TEST(ArchiveProgress, FractionAndEtaFollowBytesAndRate) {
    struct Case {
        const char* name;
        qint64 done, total;
        double rate;
        double fraction;
        std::optional<double> eta;
    };
    // An estimate needs a total, bytes still to go and a rate above 1: with 90 of 100 done at rate
    // 2.0, the 10 left give 5.0. The fraction stops at 1.0, so 150 of 100 is not 1.5, and a total
    // of zero or less gives 0 instead of a division.
    const Case cases[] = {
        {"fresh record", 0, 0, 0, 0, std::nullopt},
        {"no total, bytes done", 500, 0, 10, 0, std::nullopt},
        {"negative total", 5, -1, 10, 0, std::nullopt},
        {"more done than total", 150, 100, 10, 1.0, std::nullopt},
        {"all done", 100, 100, 10, 1.0, std::nullopt},
        {"rate of exactly 1", 0, 100, 1.0, 0, std::nullopt},
        {"rate just above 1", 0, 100, 1.5, 0, 100 / 1.5},
        {"rate 2, 10 left", 90, 100, 2.0, 0.9, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveProgress progress;
        progress.bytesDone = c.done;
        progress.bytesTotal = c.total;
        progress.bytesPerSecond = c.rate;
        EXPECT_DOUBLE_EQ(progress.fraction(), c.fraction);
        // Stops the test on a mismatch, because the comparison below dereferences both optionals.
        ASSERT_EQ(progress.eta().has_value(), c.eta.has_value());
        if (c.eta) {
            EXPECT_DOUBLE_EQ(*progress.eta(), *c.eta);
        }
    }
    EXPECT_EQ(ArchiveProgress{}.phase, "Preparing");
}

TEST(ArchiveLayout, RawValuesRoundTripAndNothingElseParses) {
    for (const ArchiveLayout layout : ArchiveLayouts::allCases)
        EXPECT_EQ(ArchiveLayouts::fromRawValue(ArchiveLayouts::rawValue(layout)), layout);
    EXPECT_EQ(ArchiveLayouts::fromRawValue("flat"), ArchiveLayout::flat);
    EXPECT_EQ(ArchiveLayouts::rawValue(ArchiveLayout::keepFolders), "keepFolders");
    // Matching is exact: case, a trailing blank or a screen label in place of the raw value each
    // give nullopt, not a default layout.
    for (const char* text : {"Flat", "", "flat ", "yearmonthday", "One folder"})
        EXPECT_EQ(ArchiveLayouts::fromRawValue(text), std::nullopt) << text;
    // The screen lists them in this order, each label with two blanks before the example.
    EXPECT_EQ(ArchiveLayouts::label(ArchiveLayouts::allCases[0]), "Year / Date  (2026/2026-11-29)");
    EXPECT_EQ(ArchiveLayouts::label(ArchiveLayouts::allCases[1]), "Year / Month  (2026/11 November)");
    EXPECT_EQ(ArchiveLayouts::label(ArchiveLayouts::allCases[3]), "One folder");
}

TEST(DriveRef, IdentityIsTheUuidButEqualityIsEveryField) {
    const DriveRef a{"1234-ABCD", "Archive A", QUrl::fromLocalFile("/media/a"), true};
    DriveRef renamed = a;
    renamed.name = "Archive B";
    EXPECT_EQ(a.id(), renamed.id());
    EXPECT_NE(a, renamed);
    // The hash takes in more than the UUID, so a renamed drive is not found under its old key in a
    // hash container; look it up by id() instead.
    EXPECT_NE(qHash(a), qHash(renamed));
    EXPECT_EQ(qHash(a), qHash(DriveRef(a)));
}

TEST(ArchiveOptions, DefaultsHaveExtrasSkippingAndIndexOnAndTheRestOff) {
    const ArchiveOptions options(QUrl::fromLocalFile("/media/a/Brindlow Archive"));
    EXPECT_EQ(options.destinationRoot, QUrl::fromLocalFile("/media/a/Brindlow Archive"));
    EXPECT_TRUE(options.makePreviews && options.readText && options.findFaces);
    EXPECT_TRUE(options.skipAlreadyArchived && options.writeDriveIndex);
    EXPECT_FALSE(options.deleteOriginalsAfterVerify || options.requireTwoCopies || options.allowSpanning ||
                 options.writeMHL || options.debugTreatSourceAsCard);
    EXPECT_EQ(options.layout, ArchiveLayout::yearMonthDay);
    EXPECT_FALSE(options.mirrorRoot || options.debugCapacity || options.debugDestinationUUID);
    EXPECT_TRUE(options.renameTemplate.isEmpty() && options.keywords.isEmpty());
}

TEST(Archiver, CancelStaysSetWhenRepeatedOrCalledFromAnotherThread) {
    TempFolder folder;
    // Declared before the engine that refers to it, and after the folder holding its file, so
    // destruction runs in the reverse order.
    Catalog catalog(Url::fromPath(folder.file("Catalog.sqlite")));
    Archiver archiver(catalog);
    EXPECT_FALSE(archiver.isCancelled());
    // The join ends the first call before the second begins, so this covers a repeated cancel, not
    // two at once.
    std::thread([&] { archiver.cancel(); }).join();
    archiver.cancel();
    EXPECT_TRUE(archiver.isCancelled());
    EXPECT_FALSE(archiver.requestNextDrive || archiver.removeHook);
}

} // namespace
