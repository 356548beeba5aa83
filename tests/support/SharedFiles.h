// Paths of the real camera samples and schemas that sit in shared/ beside the checkout.
#pragma once

#include <QString>

// `relative` under shared/, for example "samples/jpeg/DSCN0010.jpg". Tests read these in place and
// never write to them.
inline QString sharedPath(const QString& relative) {
    return QStringLiteral(BRINDLOW_SHARED_DIR "/") + relative;
}
