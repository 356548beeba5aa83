// The English phrase for a count: the singular wording only where the count is exactly one.
#pragma once

#include <QString>

namespace Plural {

// `one` when `n` is 1, else `many`: both are whole phrases with their placeholders, so a verb can
// agree too ("%1 item matches." / "%1 items match."). 0 and negative counts take `many`. Pure.
QString of(qint64 n, const QString& one, const QString& many);

} // namespace Plural
