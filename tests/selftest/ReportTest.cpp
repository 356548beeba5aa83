// The check printer, the failure list and the summary, byte for byte.
#include "selftest/Report.h"

#include "Output.h"

#include <gtest/gtest.h>

// Each test prints through a Report into a CapturedOutput, lets finish add the summary to the same
// stream, where there is one, and compares the complete bytes. A failed check is both printed at
// once and kept in failures(), which finish lists again in the order they occurred. A plain line
// is printed but never counted, so the summary here says two. finish answers true only when the
// list is empty.
TEST(SelfTestReport, PrintsChecksAndSummarisesTwoFailuresInOrder) {
    CapturedOutput output;
    SelfTest::Report report(output.stream());
    report.check(true, QStringLiteral("scanner found 9 items (got 9)"));
    report.check(false, QStringLiteral("3-frame burst grouped (got 0, groups: [])"));
    report.line(QStringLiteral("    labels seen: "));
    report.check(false, QStringLiteral("keep-best leaves 2 keepers, 3 rejects (got 1/4)"));
    EXPECT_FALSE(SelfTest::finish(report.failures(), output.stream()));

    EXPECT_EQ(output.text(), "  PASS  scanner found 9 items (got 9)\n"
                             "  FAIL  3-frame burst grouped (got 0, groups: [])\n"
                             "    labels seen: \n"
                             "  FAIL  keep-best leaves 2 keepers, 3 rejects (got 1/4)\n"
                             "SELF-TEST FAILED (2):\n"
                             " - 3-frame burst grouped (got 0, groups: [])\n"
                             " - keep-best leaves 2 keepers, 3 rejects (got 1/4)\n");
}

TEST(SelfTestReport, PassesWithoutFailures) {
    CapturedOutput output;
    SelfTest::Report report(output.stream());
    report.check(true, QStringLiteral("library search by file name"));
    // 2.0 / 3 is 0.666..., which %.2f rounds to 0.67; the newline is added by linef, not by the
    // format.
    report.linef("  analysed %d items in %.2fs", 9, 2.0 / 3);
    EXPECT_TRUE(SelfTest::finish(report.failures(), output.stream()));
    EXPECT_EQ(output.text(), "  PASS  library search by file name\n"
                             "  analysed 9 items in 0.67s\n"
                             "SELF-TEST PASSED\n");
}

// Labels are UTF-8 whatever the locale, and lists print as quoted arrays.
TEST(SelfTestReport, LabelsAreUtf8WithListsAsArrays) {
    CapturedOutput output;
    SelfTest::Report report(output.stream());
    const QString kinds =
        SelfTest::arrayText({QStringLiteral("exactDuplicate\u00D72"), QStringLiteral("burst\u00D73")});
    report.check(false,
                 QStringLiteral("groups: ") + kinds + QStringLiteral(" errors ") + SelfTest::arrayText({}));
    // The literals are split after \x97 because a hex escape takes in every hex digit that
    // follows, so an adjoining 2 or 3 would become part of the byte. The empty list prints as [].
    EXPECT_EQ(output.text(), "  FAIL  groups: [\"exactDuplicate\xC3\x97"
                             "2\", \"burst\xC3\x97"
                             "3\"] errors []\n");
}
