#include "ui/archive/ArchiveViewParts.h"

#include "ui/common/Colors.h"
#include "ui/common/SheetParts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ArchiveViewParts {

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* wrapped(QWidget* parent, const char* name, TextStyle style, std::optional<QColor> color) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // A wrapped label guesses a minimum height of several lines; its height for the width it gets is
    // what counts.
    label->setMinimumHeight(1);
    SheetParts::style(label, style, color);
    return label;
}

// The first lines of the files a folder source left out, and how many more there are.
QString leftOutLines(const QStringList& leftOut) {
    constexpr qsizetype shown = 5;
    QString text = leftOut.mid(0, shown).join(u'\n');
    if (leftOut.size() > shown) text += QStringLiteral("\n%1 more left out.").arg(leftOut.size() - shown);
    return text;
}

// A symbol beside wrapping text, in one style and colour; the text is the row's QLabel child
// named `name`.
QWidget* note(QWidget* parent, const char* name, const QString& symbol, TextStyle style, const QColor& color,
              const QString& text) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name) + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const int side = QFontMetrics(TextStyles::font(style)).height();
    layout->addWidget(SheetParts::symbolLabel(symbol, side, color, row), 0, Qt::AlignTop);
    QLabel* label = wrapped(row, name, style, color);
    label->setText(text);
    layout->addWidget(label, 1);
    return row;
}

QLabel* textOf(QWidget* noteRow) {
    return noteRow->findChild<QLabel*>(noteRow->objectName().chopped(3));
}

// A button that reads as a link: accent text, no frame.
QPushButton* linkButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TextStyles::font(TextStyle::callout));
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-align: left; }"
                       "QPushButton:hover { text-decoration: underline; }")
            .arg(Colors::accent().name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* plainButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Sets a field's text only when it differs, so a field being typed in keeps its cursor.
void setTextIfDifferent(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

void setChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() == on) return;
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

void setShown(QWidget* widget, bool shown) {
    if (widget->isVisibleTo(widget->parentWidget()) != shown) widget->setVisible(shown);
}

} // namespace ArchiveViewParts
