// The small pieces the archive screen's form is built from and drawn with, shared by the files
// that build, draw and act on it. Main thread only.
#pragma once

#include "ui/common/TextStyles.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ArchiveViewParts {

constexpr int columnWidth = 880;
constexpr int margin = 28;

// A page of the stack. A hidden page asks for no room, so the scrolling column is as tall as the
// page on show, not as the tallest page.
class Page : public QWidget {
public:
    using QWidget::QWidget;
    int heightForWidth(int width) const override { return isHidden() ? 0 : QWidget::heightForWidth(width); }
    QSize sizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::minimumSizeHint(); }
};

// A vertical layout on `widget` without margins.
QVBoxLayout* column(QWidget* widget, int spacing);
// A word-wrapping plain-text label named `name`, in one style and colour.
QLabel* wrapped(QWidget* parent, const char* name, TextStyle style = TextStyle::body,
                std::optional<QColor> color = std::nullopt);
// The first lines of the files a folder source left out, and how many more there are.
QString leftOutLines(const QStringList& leftOut);
// A symbol beside wrapping text, in one style and colour; the text is the row's QLabel child
// named `name`.
QWidget* note(QWidget* parent, const char* name, const QString& symbol, TextStyle style, const QColor& color,
              const QString& text = {});
// The text label of a row made by note().
QLabel* textOf(QWidget* noteRow);
// A button that reads as a link: accent text, no frame.
QPushButton* linkButton(QWidget* parent, const QString& text, const char* name);
QPushButton* plainButton(QWidget* parent, const QString& text, const char* name);
// Sets a field's text only when it differs, so a field being typed in keeps its cursor.
void setTextIfDifferent(QLineEdit* field, const QString& text);
// Checks or clears a button without announcing it.
void setChecked(QAbstractButton* button, bool on);
void setShown(QWidget* widget, bool shown);

} // namespace ArchiveViewParts
