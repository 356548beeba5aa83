#include "media/CullSettings.h"

#include <QSettings>

#include <cmath>

namespace {

const QString settingsKey = QStringLiteral("CullSettings");

template <typename Self, typename Visitor> void forEachField(Self& s, Visitor&& v) {
    v("blurThreshold", s.blurThreshold);
    v("similarity", s.similarity);
    v("burstGap", s.burstGap);
    v("similarWindow", s.similarWindow);
    v("autoAdvance", s.autoAdvance);
    v("largeVideoMB", s.largeVideoMB);
    v("requireTwoCopies", s.requireTwoCopies);
}

} // namespace

qint64 CullSettings::hammingThreshold() const {
    const double rounded = std::round(similarity * 12 + 4); // std::round takes halves away from zero
    // Only a hand-edited value can leave the 64-bit range; clamp rather than overflow.
    if (!(rounded > -9.2e18)) return std::numeric_limits<qint64>::min();
    if (!(rounded < 9.2e18)) return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(rounded);
}

Json CullSettings::toJson() const {
    Json object = Json::object();
    forEachField(*this, [&](const char* key, const auto& field) { writeRequired(object, key, field); });
    return object;
}

CullSettings CullSettings::fromJson(const Json& json) {
    JsonRead::requireObject(json, "settings");
    CullSettings settings;
    forEachField(settings, [&](const char* key, auto& field) { JsonRead::lenient(json, key, field); });
    return settings;
}

CullSettings CullSettings::load() {
    const QVariant stored =
        QSettings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow")).value(settingsKey);
    if (stored.typeId() != QMetaType::QByteArray && stored.typeId() != QMetaType::QString) return {};
    const QByteArray bytes = stored.toByteArray();
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return {};
    return fromJson(json);
}

void CullSettings::save() const {
    std::string text;
    try {
        text = toJson().dump();
    } catch (const EncodingError&) {
        // A NaN or infinity has no JSON form. Saving reports nothing by design (the settings window
        // offers only finite values); the earlier stored value stays rather than a damaged one.
        return;
    }
    QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
    settings.setValue(settingsKey, QByteArray::fromStdString(text));
    settings.sync();
}
