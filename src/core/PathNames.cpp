/*
 * Cuts after the last slash; without one, lastIndexOf gives -1 and mid(0) keeps everything.
 */
#include "core/PathNames.h"

namespace PathNames {

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace PathNames
