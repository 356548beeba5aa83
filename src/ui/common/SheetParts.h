// Small pieces the sheets and dialogs build their rows from: a label in a text style and colour, and
// a symbol shown as a fixed-size label.
#pragma once

#include "ui/common/TextStyles.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace SheetParts {

// Sets `widget`'s font to `style` and, when given, its text to `color` (labels, buttons and the
// kit's elided label all read one of the roles set here).
void style(QWidget* widget, TextStyle style, std::optional<QColor> color = std::nullopt);

// A label `points` square showing the named symbol in `color`, sharp at the screen's pixel ratio.
QLabel* symbolLabel(const QString& name, int points, const QColor& color, QWidget* parent = nullptr);

} // namespace SheetParts
