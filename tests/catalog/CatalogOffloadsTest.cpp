// What a camera-card item became on each destination, and when that record may be trusted.
#include "CatalogFixture.h"

using Files = std::vector<Catalog::OffloadedFile>;

namespace {

// The record of one card file on one destination, as a re-offload reads the card's records.
std::optional<Catalog::OffloadRecord> recordOf(Catalog& catalog, const QString& card, const QString& rel,
                                               const QString& dest) {
    // One call reads the card's records for one destination, keyed by the path on the card. The
    // map is local to this function, so the record found can be moved out of it.
    Catalog::CardOffloads offloads = catalog.cardOffloads(card, dest);
    const auto record = offloads.byPath.find(rel);
    if (record == offloads.byPath.end()) return std::nullopt;
    return std::move(record->second);
}

// No value means that nothing was recorded; an empty list means a record without files. The tests
// below depend on that difference.
std::optional<Files> filesOf(Catalog& catalog, const QString& card, const QString& rel, const QString& dest) {
    const std::optional<Catalog::OffloadRecord> record = recordOf(catalog, card, rel, dest);
    if (!record) return std::nullopt;
    return record->files;
}

} // namespace

TEST_F(CatalogTest, OffloadRecordsAreKeptPerCardItemAndDestination) {
    const Files pair = {{"2024/IMG_1.JPG", 12}, {"2024/IMG_1.xmp", 3}};
    ASSERT_TRUE(
        catalog->recordOffload("CARD", "DCIM/IMG_1.JPG", "sig-1", 15, std::nullopt, "D1", {{"old.jpg", 1}}));
    // Same card, path and destination as the call before, so the record is replaced whole and
    // old.jpg must not show up below.
    ASSERT_TRUE(catalog->recordOffload("CARD", "DCIM/IMG_1.JPG", "sig-1", 15,
                                       QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC), "D1", pair));
    ASSERT_TRUE(catalog->recordOffload("CARD", "DCIM/IMG_1.JPG", "sig-1", 15, std::nullopt, "D2", {}));

    // The file list is stored as lines of size, tab and path. The time is kept in seconds with a
    // fraction: 1700000000500 ms becomes 1700000000.5, and a missing time becomes 0.0.
    EXPECT_EQ(
        raw.rows(
            "SELECT dest_uuid, dest_files, src_files, size, mtime FROM card_offloads ORDER BY dest_uuid"),
        (std::vector<QStringList>{
            {"D1", "12\t2024/IMG_1.JPG\n3\t2024/IMG_1.xmp", "sig-1", "15", "1700000000.5"},
            {"D2", "", "sig-1", "15", "0.0"}}));
    EXPECT_EQ(filesOf(*catalog, "CARD", "DCIM/IMG_1.JPG", "D1"), pair);
    EXPECT_EQ(recordOf(*catalog, "CARD", "DCIM/IMG_1.JPG", "D1")->composedSignature, "sig-1");
    EXPECT_EQ(filesOf(*catalog, "CARD", "DCIM/IMG_1.JPG", "D2"), Files{}) << "present but empty";
    EXPECT_EQ(filesOf(*catalog, "CARD", "DCIM/IMG_1.JPG", "D3"), std::nullopt);
    EXPECT_EQ(filesOf(*catalog, "OTHER", "DCIM/IMG_1.JPG", "D1"), std::nullopt);
}

TEST_F(CatalogTest, OffloadSignaturesAreReadInTheirComposedForm) {
    // Both texts read "Café", once with é as a single code point and once as e followed by a
    // combining accent.
    const QString composed = QString::fromUtf8("Caf\u00e9.jpg 12 1700000000");
    const QString decomposed = QString::fromUtf8("Cafe\u0301.jpg 12 1700000000");
    ASSERT_TRUE(catalog->recordOffload("CARD", "a.jpg", decomposed, 1, std::nullopt, "D", {{"a.jpg", 1}}));
    EXPECT_EQ(recordOf(*catalog, "CARD", "a.jpg", "D")->composedSignature, composed);
    // Stored as given: only the reading composes it.
    EXPECT_EQ(raw.rows("SELECT src_files FROM card_offloads"), std::vector<QStringList>{{decomposed}});
}

TEST_F(CatalogTest, OffloadWithAnUnstorablePathIsRefusedAndForgetsTheOldRecord) {
    // A newline ends an entry in the stored list, a tab ends its size, and an entry with an empty
    // path is skipped on reading, so none of these could be relied on to read back.
    for (const QString& bad :
         {QStringLiteral("two\nlines.jpg"), QStringLiteral("tab\there.jpg"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        // Recorded anew in each round, because the refusal in the round before removed it.
        ASSERT_TRUE(catalog->recordOffload("CARD", "a.jpg", "sig", 2, std::nullopt, "D", {{"a.jpg", 1}}));
        EXPECT_FALSE(
            catalog->recordOffload("CARD", "a.jpg", "sig", 2, std::nullopt, "D", {{"a.jpg", 1}, {bad, 1}}));
        EXPECT_EQ(filesOf(*catalog, "CARD", "a.jpg", "D"), std::nullopt);
    }
}

TEST_F(CatalogTest, DamagedFileListLinesAreSkipped) {
    catalog->recordOffload("CARD", "a.jpg", "sig", 1, std::nullopt, "D", {});
    struct Case {
        const char* stored;
        Files expected;
    };
    // A line splits at its first tab, so later tabs belong to the path. The size must be a whole
    // number, with a sign allowed: "1 " with its space fails, and 99999999999999999999 exceeds 64
    // bits. A bad line does not cost its neighbours.
    const Case cases[] = {
        {"12\ta.jpg\n\n3\tb.xmp\n", {{"a.jpg", 12}, {"b.xmp", 3}}},
        {"x\tnot-a-number\n\tno-size\n5\t\nno tab\n7\tkept", {{"kept", 7}}},
        {"+7\tplus\n-2\tminus\n1 \tspace", {{"plus", 7}, {"minus", -2}}},
        {"4\tdir\twith\ttabs", {{"dir\twith\ttabs", 4}}},
        {"99999999999999999999\ttoo big\n1\tok", {{"ok", 1}}},
    };
    for (const Case& c : cases) {
        raw.exec(QStringLiteral("UPDATE card_offloads SET dest_files='%1'").arg(QString::fromUtf8(c.stored)));
        EXPECT_EQ(filesOf(*catalog, "CARD", "a.jpg", "D"), c.expected) << c.stored;
    }
    // A missing list reads like an empty one: the record itself still counts as present.
    raw.exec("UPDATE card_offloads SET dest_files=NULL");
    EXPECT_EQ(filesOf(*catalog, "CARD", "a.jpg", "D"), Files{});
}
