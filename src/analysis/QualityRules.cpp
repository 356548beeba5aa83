// The rules that turn one item's measurements and metadata into problem flags and a junk label.
#include "analysis/Grouper.h"

#include "platform/codecs/FileTypes.h"

namespace Grouper {

namespace {

// Looked for anywhere in the lower-cased file name, so an entry with a capital letter could never
// match: "IMG-20240101-WA0001.jpg" becomes "img-20240101-wa0001.jpg" and hits "-wa0".
const QStringList messagingFragments = {
    QStringLiteral("whatsapp image"), QStringLiteral("-wa0"),      QStringLiteral("_wa0"),
    QStringLiteral("fb_img_"),        QStringLiteral("received_"), QStringLiteral("messenger_creation"),
    QStringLiteral("snapchat-"),      QStringLiteral("signal-"),   QStringLiteral("telegram"),
    QStringLiteral("photo_20"),       QStringLiteral("img-20"),    QStringLiteral("screenshot_20"),
};

const QStringList documentFragments = {
    QStringLiteral("document"),    QStringLiteral("receipt"), QStringLiteral("paper"),
    QStringLiteral("handwriting"), QStringLiteral("menu"),    QStringLiteral("whiteboard"),
    QStringLiteral("envelope"),    QStringLiteral("text"),    QStringLiteral("printed page"),
    QStringLiteral("letter"),
};

bool containsAny(const QString& lowered, const QStringList& fragments) {
    for (const QString& fragment : fragments)
        if (lowered.contains(fragment)) return true;
    return false;
}

// Under 2 seconds the length alone decides. From 2 up to 20 seconds the clip must also be nearly
// black, or both shaky and soft: with a blurThreshold of 100, jitter of 22 or more and sharpness
// below 60. An unknown duration is never accidental.
bool isAccidentalClip(const MediaItem& item, const CullSettings& settings) {
    if (!item.duration) return false;
    const double duration = *item.duration;
    if (duration < 2) return true;
    if (!(duration < 20)) return false;
    if (item.meanLuma && *item.meanLuma < 0.05) return true;
    // An unmeasured sharpness stands in as very sharp, so jitter alone does not condemn a clip at
    // ordinary thresholds.
    const double sharpness = item.sharpness.value_or(999);
    return item.motionJitter && *item.motionJitter >= 22 && sharpness < 0.6 * settings.blurThreshold;
}

void applyVideoRules(MediaItem& item, const CullSettings& settings) {
    // Decimal megabytes, limit included: a setting of 500 flags a file of exactly 500,000,000
    // bytes.
    if (static_cast<double>(item.fileSize) >= settings.largeVideoMB * 1'000'000)
        item.issues.insert(MediaIssues::largeVideo);
    if (isAccidentalClip(item, settings)) item.issues.insert(MediaIssues::accidentalClip);
}

bool isDark(const MediaItem& item) {
    // Between 0.07 and 0.12 the mean needs support from clipped shadows: 0.10 with a shadowClip of
    // 0.5 is dark, 0.10 without a measured shadowClip is not.
    if (!item.meanLuma) return false;
    const double luma = *item.meanLuma;
    return luma < 0.07 || (luma < 0.12 && item.shadowClip && *item.shadowClip > 0.45);
}

} // namespace

// Only adds flags; those already in the item stay. Videos leave before the junk and still-picture
// rules, so their junkKind is left untouched.
void applyQualityIssues(MediaItem& item, const CullSettings& settings) {
    if (item.isCloudOnly && !item.isFromPhotos()) item.issues.insert(MediaIssues::cloudOnly);
    if (item.isScreenshotHint ||
        (!item.isFromPhotos() && FileTypes::looksLikeScreenshot(item.url, item.cameraModel)))
        item.issues.insert(MediaIssues::screenshot);

    if (item.kind == MediaKind::video) {
        applyVideoRules(item, settings);
        return;
    }

    // Must follow the screenshot check above, because junkKind reads that flag to keep a
    // screenshot with text from being labelled a meme.
    item.junkKind = junkKind(item);
    if (item.junkKind) item.issues.insert(MediaIssues::junk);
    // A screenshot's sharpness and exposure say nothing about a photograph.
    if (item.issues.contains(MediaIssues::screenshot)) return;
    if (item.sharpness && *item.sharpness < settings.blurThreshold) item.issues.insert(MediaIssues::blurry);
    if (isDark(item)) item.issues.insert(MediaIssues::dark);
    if (item.highlightClip && *item.highlightClip > 0.3) item.issues.insert(MediaIssues::overexposed);
    if (item.eyesClosed > 0) item.issues.insert(MediaIssues::eyesClosed);
}

// The first rule that applies wins: file name, then document-like label, then plain text. A camera
// model rules out the first and last, but supports paperwork.
std::optional<QString> junkKind(const MediaItem& item) {
    const QString name = item.fileName().toLower();
    const bool hasCamera = item.cameraModel.has_value();
    if (!hasCamera && containsAny(name, messagingFragments)) return savedFromMessaging;

    for (const QString& label : item.labels) {
        if (!containsAny(label.toLower(), documentFragments)) continue;
        // Only the first document-like label decides.
        if (item.hasText || hasCamera) return paperwork;
        return std::nullopt;
    }
    if (hasCamera) return std::nullopt;
    if (item.hasText && !item.issues.contains(MediaIssues::screenshot)) return meme;
    return std::nullopt;
}

} // namespace Grouper
