/*
 * Keeps one process-wide flag, on at start, that is read and written atomically.
 */
#include "ui/common/Animations.h"

#include <atomic>

namespace {
std::atomic<bool> animationsOn{true};
}

namespace Animations {

bool enabled() {
    return animationsOn.load();
}

void setEnabled(bool on) {
    animationsOn.store(on);
}

} // namespace Animations
