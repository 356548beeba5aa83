// The user's culling thresholds and switches: the one user setting the program keeps.
#pragma once

#include "core/Json.h"

// Stored as JSON text under "CullSettings" in QSettings("Brindlow", "Brindlow"). Reading is key by
// key: a missing or mistyped key takes its default and the other keys keep their stored values.
// load() and save() are called on the main thread; values are plain copies.
struct CullSettings {
    double blurThreshold = 70;
    double similarity = 0.5;
    double burstGap = 2;
    double similarWindow = 180;
    bool autoAdvance = true;
    double largeVideoMB = 500;
    bool requireTwoCopies = false;

    friend bool operator==(const CullSettings&, const CullSettings&) = default;

    // The largest dHash distance, in bits, at which look-alike and burst grouping match:
    // similarity × 12 + 4, halves rounded away from zero (0 → 4, 0.5 → 10, 1 → 16).
    qint64 hammingThreshold() const;

    // The stored value, or the defaults when there is none or it is not a JSON object. Never fails.
    static CullSettings load();
    // Replaces the stored value. Never fails loudly: a value with a NaN or infinite field stores
    // nothing and the earlier stored value stays.
    void save() const;

    // Throws EncodingError naming the key when a field is NaN or infinite.
    Json toJson() const;
    // Key by key with defaults; throws DecodingError only when `json` is not an object.
    static CullSettings fromJson(const Json& json);
};
