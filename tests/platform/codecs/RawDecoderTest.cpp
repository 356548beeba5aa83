// A RAW file decodes to the same pixels whatever was decoded before it and whatever runs beside it.
#include "platform/codecs/StillDecoders.h"

#include "support/SharedFiles.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Both pictures a RAW gives: the sensor data developed at half size, and the embedded preview.
struct Pictures {
    QImage developed;
    QImage preview;

    friend bool operator==(const Pictures&, const Pictures&) = default;
};

Pictures decoded(const QString& path) {
    return {StillDecoders::decodeRaw(path, QSize(768, 768)), StillDecoders::rawPreview(path)};
}

std::vector<QString> samples() {
    const QDir folder(sharedPath(QStringLiteral("samples/raw")));
    std::vector<QString> paths;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        paths.push_back(folder.filePath(name));
    return paths;
}

} // namespace

// The samples are stripped and cut short in ways the library does not report: a tile list that ends
// early, reads that come back short. What it then leaves unwritten must not be what earlier decodes
// left in memory.
TEST(RawDecoder, GivesTheSamePixelsAfterAnyOtherRawAndOnManyThreads) {
    const std::vector<QString> paths = samples();
    ASSERT_GE(paths.size(), 10u) << "the RAW samples are missing";
    std::vector<Pictures> alone;
    for (const QString& path : paths)
        alone.push_back(decoded(path));
    ASSERT_TRUE(
        std::any_of(alone.begin(), alone.end(), [](const Pictures& p) { return !p.developed.isNull(); }));

    // Each file after two different others (the order reversed), then all at once.
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(decoded(paths[i]) == alone[i]) << "forward: " << paths[i].toStdString();
    for (size_t i = paths.size(); i-- > 0;)
        EXPECT_TRUE(decoded(paths[i]) == alone[i]) << "backward: " << paths[i].toStdString();
    std::vector<Pictures> together(paths.size());
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < paths.size(); ++i)
            threads.emplace_back([&, i] { together[i] = decoded(paths[i]); });
    }
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(together[i] == alone[i]) << "on threads: " << paths[i].toStdString();
}
