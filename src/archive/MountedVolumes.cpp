// The mounted drives by identity, listed at most once per 15 seconds however many items ask.
#include "archive/Archiver.h"

std::map<QString, QUrl> Archiver::mountedVolumes(const Clock& now) {
    const Clock clock = now ? now : [] { return QDateTime::currentDateTimeUtc(); };
    if (mountedCache_ && mountedCache_->first.msecsTo(clock()) < 15'000) return mountedCache_->second;
    std::map<QString, QUrl> map;
    for (const VolumeInfo& volume : VolumeInfo::mounted())
        map[volume.uuid] = volume.url;
    // Taken after the listing, which can be slow, so the 15 seconds count from when it was current.
    mountedCache_.emplace(clock(), map);
    return map;
}
