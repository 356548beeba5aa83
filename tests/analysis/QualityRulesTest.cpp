// Quality issue rules: which flags and junk labels an item's metadata and measurements earn.
#include "analysis/Grouper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The defaults are neutral: 1000 bytes is far below the large-video limit, and no camera, duration
// or measure is set. A case earns flags only through its name, its kind and what it sets itself.
MediaItem item(const char* name, MediaKind kind = MediaKind::photo) {
    return MediaItem(QUrl::fromLocalFile(QStringLiteral("/shoot/") + QString::fromUtf8(name)), {}, kind, 1000,
                     0, std::nullopt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt);
}

// Takes the item by value because the rules write into it; the caller's item keeps its old flags.
MediaIssues flagsOf(MediaItem subject, const CullSettings& settings = {}) {
    Grouper::applyQualityIssues(subject, settings);
    return subject.issues;
}

MediaIssues is(std::initializer_list<qint64> flags) {
    return MediaIssues::of(flags);
}

} // namespace

TEST(QualityRules, FlagsPerCase) {
    // Some label rules, such as the one for text in a picture, apply only without a camera model.
    // Setting one keeps them out of the cases that test a single measure.
    const auto camera = [](MediaItem& i) { i.cameraModel = QStringLiteral("X-T5"); };
    // The duration is captured by value because the returned function runs later, in the loop over
    // the cases.
    const auto clip = [](double duration) { return [duration](MediaItem& i) { i.duration = duration; }; };
    // Most limits are tested from both sides. A clip of 1.9 s is accidental by length alone, while
    // one of 2.0 s must also have a luma below 0.05. The shake rule needs a jitter of 22 and a
    // known sharpness below 0.6 × the blur threshold: with the default 70 that is 42, so 41
    // qualifies. A measure that was not set, or is NaN, earns no flag.
    const struct {
        const char* what;
        // The name is an input to the rules too: "Screenshot_…" earns flags by itself, even with
        // no hint set.
        const char* name;
        MediaKind kind;
        std::function<void(MediaItem&)> set;
        // The complete set of flags, so an unexpected extra flag fails the case just like a
        // missing one.
        MediaIssues expected;
    } cases[] = {
        {"cloud-only file", "a.jpg", MediaKind::photo, [&](MediaItem& i) { camera(i), i.isCloudOnly = true; },
         is({MediaIssues::cloudOnly})},
        {"cloud-only library item",
         "a.jpg",
         MediaKind::video,
         [](MediaItem& i) { i.isCloudOnly = true, i.photosID = QStringLiteral("L1"); },
         {}},
        {"library PNG without camera",
         "a.png",
         MediaKind::photo,
         [](MediaItem& i) { i.photosID = QStringLiteral("L1"); },
         {}},
        {"library screenshot hint", "a.png", MediaKind::photo,
         [](MediaItem& i) { i.photosID = QStringLiteral("L1"), i.isScreenshotHint = true; },
         is({MediaIssues::screenshot})},
        {"1.9 s clip", "a.mov", MediaKind::video, clip(1.9), is({MediaIssues::accidentalClip})},
        {"2.0 s dark clip", "a.mov", MediaKind::video,
         [](MediaItem& i) { i.duration = 2.0, i.meanLuma = 0.049; }, is({MediaIssues::accidentalClip})},
        {"2.0 s clip at luma 0.05",
         "a.mov",
         MediaKind::video,
         [](MediaItem& i) { i.duration = 2.0, i.meanLuma = 0.05; },
         {}},
        {"20 s dark clip",
         "a.mov",
         MediaKind::video,
         [](MediaItem& i) { i.duration = 20.0, i.meanLuma = 0.01; },
         {}},
        {"shaky soft clip", "a.mov", MediaKind::video,
         [](MediaItem& i) { i.duration = 10, i.motionJitter = 22, i.sharpness = 41; },
         is({MediaIssues::accidentalClip})},
        {"less shaky clip",
         "a.mov",
         MediaKind::video,
         [](MediaItem& i) { i.duration = 10, i.motionJitter = 21, i.sharpness = 41; },
         {}},
        {"shaky clip, no sharpness",
         "a.mov",
         MediaKind::video,
         [](MediaItem& i) { i.duration = 10, i.motionJitter = 30; },
         {}},
        {"clip of unknown length", "a.mov", MediaKind::video, [](MediaItem& i) { i.meanLuma = 0.0; }, {}},
        {"500,000,000 bytes", "a.mov", MediaKind::video, [](MediaItem& i) { i.fileSize = 500'000'000; },
         is({MediaIssues::largeVideo})},
        {"499,999,999 bytes", "a.mov", MediaKind::video, [](MediaItem& i) { i.fileSize = 499'999'999; }, {}},
        {"video with poor measures",
         "a.mov",
         MediaKind::video,
         [](MediaItem& i) {
             // Each of these values would count against a photo, but the photo rules do not apply
             // to videos. The duration stays unset, so the dark luma cannot make this an
             // accidental clip either.
             i.sharpness = 1, i.meanLuma = 0.01, i.highlightClip = 0.9, i.eyesClosed = 2, i.hasText = true;
         },
         {}},
        {"screenshot name", "Screenshot_2024-01-01-10-10.png", MediaKind::photo,
         [](MediaItem& i) { i.sharpness = 1, i.meanLuma = 0.01, i.highlightClip = 0.9, i.eyesClosed = 1; },
         is({MediaIssues::screenshot, MediaIssues::junk})},
        {"dark at 0.10 with crushed shadows", "a.jpg", MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.meanLuma = 0.10, i.shadowClip = 0.46; }, is({MediaIssues::dark})},
        {"0.10 without crushed shadows",
         "a.jpg",
         MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.meanLuma = 0.10, i.shadowClip = 0.45; },
         {}},
        {"luma exactly 0.07",
         "a.jpg",
         MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.meanLuma = 0.07; },
         {}},
        {"luma below 0.07", "a.jpg", MediaKind::raw, [&](MediaItem& i) { camera(i), i.meanLuma = 0.069; },
         is({MediaIssues::dark})},
        {"highlights exactly 0.3",
         "a.jpg",
         MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.highlightClip = 0.3; },
         {}},
        {"highlights above 0.3", "a.jpg", MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.highlightClip = 0.31; }, is({MediaIssues::overexposed})},
        {"sharpness at the threshold",
         "a.jpg",
         MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.sharpness = 70; },
         {}},
        {"sharpness below it", "a.jpg", MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.sharpness = 69.99; }, is({MediaIssues::blurry})},
        {"closed eyes", "a.jpg", MediaKind::photo, [&](MediaItem& i) { camera(i), i.eyesClosed = 1; },
         is({MediaIssues::eyesClosed})},
        {"NaN measures",
         "a.jpg",
         MediaKind::photo,
         [&](MediaItem& i) { camera(i), i.sharpness = i.meanLuma = i.highlightClip = std::nan(""); },
         {}},
    };
    for (const auto& c : cases) {
        MediaItem subject = item(c.name, c.kind);
        // Runs after construction, so a case can replace defaults such as the file size.
        c.set(subject);
        EXPECT_EQ(flagsOf(subject).rawValue, c.expected.rawValue) << c.what;
    }
}

TEST(QualityRules, JunkLabels) {
    const std::optional<QString> none;
    // The cases also fix which rule wins. A messaging file name counts only without a camera
    // model, whereas a receipt is paperwork even with one. Text without a camera makes a meme,
    // unless labels such as "Menu" and "document" make it paperwork first. A picture already
    // flagged as a screenshot gets no label, although it has text and no camera.
    const struct {
        const char* name;
        std::optional<QString> camera;
        std::vector<QString> labels;
        bool hasText;
        bool screenshot;
        std::optional<QString> expected;
    } cases[] = {
        {"IMG-2024-01-01-WA0001.jpg", std::nullopt, {}, false, false, Grouper::savedFromMessaging},
        {"IMG-2024-01-01-WA0001.jpg", QStringLiteral("Pixel 8"), {}, true, false, none},
        {"IMG-2024-01-01-WA0001.jpg",
         QStringLiteral("Pixel 8"),
         {QStringLiteral("Receipt")},
         false,
         false,
         Grouper::paperwork},
        {"a.jpg",
         QStringLiteral("EOS R6"),
         {QStringLiteral("outdoor"), QStringLiteral("textile")},
         false,
         false,
         Grouper::paperwork},
        {"a.jpg", std::nullopt, {QStringLiteral("outdoor"), QStringLiteral("textile")}, false, false, none},
        {"a.jpg",
         std::nullopt,
         {QStringLiteral("Menu"), QStringLiteral("document")},
         true,
         false,
         Grouper::paperwork},
        {"a.jpg", std::nullopt, {QStringLiteral("beach")}, true, false, Grouper::meme},
        {"a.jpg", std::nullopt, {}, true, true, none},
        {"a.jpg", QStringLiteral("EOS R6"), {}, true, false, none},
        {"FB_IMG_1700000000.jpg", std::nullopt, {}, false, false, Grouper::savedFromMessaging},
    };
    for (const auto& c : cases) {
        MediaItem subject = item(c.name);
        subject.cameraModel = c.camera;
        subject.labels = c.labels;
        subject.hasText = c.hasText;
        // The flag is planted by hand because junkKind is called directly here, without
        // applyQualityIssues running first to set it.
        if (c.screenshot) subject.issues.insert(MediaIssues::screenshot);
        EXPECT_EQ(Grouper::junkKind(subject), c.expected) << c.name;
    }
}

// Flags are only added, while the junk label is worked out afresh each time (videos keep theirs).
TEST(QualityRules, ApplyingTwiceAddsNothingAndRecomputesTheLabel) {
    MediaItem photo = item("Screenshot_2024-01-01-10-10.png");
    // Stands for a flag set before the quality rules run; it has to survive them.
    photo.issues.insert(MediaIssues::burst);
    Grouper::applyQualityIssues(photo, {});
    const MediaIssues first = photo.issues;
    EXPECT_EQ(first, is({MediaIssues::burst, MediaIssues::screenshot, MediaIssues::junk}));
    // With a camera model the item no longer qualifies for a label. The second run clears
    // junkKind, yet the junk and screenshot flags from the first run stay, so the flag can be set
    // while the label is empty.
    photo.cameraModel = QStringLiteral("iPhone");
    Grouper::applyQualityIssues(photo, {});
    EXPECT_EQ(photo.issues, first);
    EXPECT_FALSE(photo.junkKind);

    // The name would suggest a messaging app, but the label of a video is left as it was.
    MediaItem video = item("WhatsApp Video.mp4", MediaKind::video);
    video.junkKind = QStringLiteral("kept");
    Grouper::applyQualityIssues(video, {});
    EXPECT_EQ(video.junkKind, QStringLiteral("kept"));
}

TEST(QualityRules, SettingsMoveTheThresholds) {
    CullSettings strict;
    // A sharpness of 100 passes the default threshold of 70 and fails this one.
    strict.blurThreshold = 120;
    // Megabytes are decimal and the limit is inclusive: 10 means 10,000,000 bytes, exactly the
    // size of the video below.
    strict.largeVideoMB = 10;
    MediaItem photo = item("a.jpg");
    photo.cameraModel = QStringLiteral("EOS R6");
    photo.sharpness = 100;
    EXPECT_EQ(flagsOf(photo, strict), is({MediaIssues::blurry}));
    MediaItem video = item("a.mov", MediaKind::video);
    video.fileSize = 10'000'000;
    // Ten seconds is too long for the rule on length alone, and no luma is set for the dark rule.
    // The accidental flag can therefore only come from shake together with softness: 71 is below
    // 72 here, but would be well above the default limit of 42.
    video.duration = 10;
    video.motionJitter = 25;
    video.sharpness = 71; // below 0.6 × 120
    EXPECT_EQ(flagsOf(video, strict), is({MediaIssues::largeVideo, MediaIssues::accidentalClip}));
}
