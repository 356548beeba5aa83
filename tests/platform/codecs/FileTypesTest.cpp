// File kinds from names, and the screenshot name test.
#include "platform/codecs/FileTypes.h"

#include <gtest/gtest.h>

namespace {
// Checks that a file's kind follows from its name alone, and when a picture counts as a
// screenshot. Each table row's name goes through file(), which makes it a local URL under /shoot/,
// and the FileTypes answers are compared with the row's flags. Nothing is created on disk, so the
// answers can rest only on the name and, for screenshots, the optional camera text.
QUrl file(const char* name) {
    return QUrl::fromLocalFile(QStringLiteral("/shoot/") + QString::fromUtf8(name));
}
} // namespace

TEST(FileTypes, SetsAreDisjointAndComplete) {
    // The counts are exact, so adding or dropping an extension in a set means changing its number
    // here too.
    EXPECT_EQ(FileTypes::rawExtensions().size(), 24);
    EXPECT_EQ(FileTypes::imageExtensions().size(), 13);
    EXPECT_EQ(FileTypes::videoExtensions().size(), 10);
    EXPECT_EQ(FileTypes::sidecarExtensions().size(), 3);
    EXPECT_FALSE(FileTypes::rawExtensions().intersects(FileTypes::imageExtensions()));
    EXPECT_FALSE(FileTypes::imageExtensions().intersects(FileTypes::sidecarExtensions()));
    EXPECT_FALSE(FileTypes::videoExtensions().intersects(FileTypes::sidecarExtensions()));
}

TEST(FileTypes, KindComesFromTheLastExtensionOnly) {
    struct Case {
        const char* name;
        bool raw, image, video, sidecar;
    };
    // The text after the last dot decides, in either letter case: DSC_0042.nef.xmp is a sidecar
    // and not raw. A name with no dot, or with nothing after it, has no kind.
    const Case cases[] = {
        {"DSC_0042.NEF", true, false, false, false},    {"DSC_0042.nef.xmp", false, false, false, true},
        {"IMG_1.CR2", true, false, false, false},       {"photo.dng", true, false, false, false},
        {"IMG_0001.JPG", false, true, false, false},    {"0H2A0001.HIF", false, true, false, false},
        {"IMG_0001.THM", false, false, false, true},    {"IMG_0001.aae", false, false, false, true},
        {"clip.MTS", false, false, true, false},        {"clip.insv", false, false, true, false},
        {"clip.mov.xmp", false, false, false, true},    {"notes.txt", false, false, false, false},
        {"archive.tar.gz", false, false, false, false}, {"README", false, false, false, false},
        {"trailing.", false, false, false, false},
    };
    for (const auto& c : cases) {
        const QUrl url = file(c.name);
        EXPECT_EQ(FileTypes::isRaw(url), c.raw) << c.name;
        EXPECT_EQ(FileTypes::isImage(url), c.image) << c.name;
        EXPECT_EQ(FileTypes::isVideo(url), c.video) << c.name;
        EXPECT_EQ(FileTypes::isSidecar(url), c.sidecar) << c.name;
        // A sidecar is relevant but not media, so IMG_0001.aae expects false here and true below.
        EXPECT_EQ(FileTypes::isMedia(url), c.raw || c.image || c.video) << c.name;
        EXPECT_EQ(FileTypes::isRelevant(url), c.raw || c.image || c.video || c.sidecar) << c.name;
    }
    EXPECT_EQ(FileTypes::ext(file("IMG.HeIc")), QStringLiteral("heic"));
    EXPECT_EQ(FileTypes::ext(file("README")), QString());
}

TEST(FileTypes, ScreenshotsByNameOrUncameraedPng) {
    const std::optional<QString> none;
    // Holds a value, unlike none, though the text is empty: diagram.PNG is a screenshot with none
    // but not with this.
    const std::optional<QString> empty = QString();
    const std::optional<QString> camera = QStringLiteral("iPhone 15 Pro");
    struct Case {
        const char* name;
        std::optional<QString> camera;
        bool expected;
    };
    // A match in the name wins even when a camera is given. The word must stand before the
    // extension, so photo.screenshot fails, and a missing camera counts only for PNG, so
    // IMG_0001.jpg fails.
    const Case cases[] = {
        {"Screenshot 2024-01-01 at 09.00.00.jpg", camera, true},
        {"Screen Shot 2019-05-02 at 10.14.22.png", camera, true},
        {"Simulator Screen Shot - iPhone.png", camera, true},
        {"IMG_SCREENSHOT_3.heic", camera, true},
        {"holiday_screenshot_2.jpg", none, true},
        {"screenshots.jpg", camera, true},
        {"diagram.PNG", none, true},
        {"diagram.PNG", empty, false},
        {"diagram.png", camera, false},
        {"photo.screenshot", none, false},
        {"IMG_0001.jpg", none, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileTypes::looksLikeScreenshot(file(c.name), c.camera), c.expected)
            << c.name << " camera " << (c.camera ? c.camera->toStdString() : "(none)");
}
