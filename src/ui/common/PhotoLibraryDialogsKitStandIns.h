// Small stand-ins for the shared UI kit's words, colours, text styles, symbols and chooser, used by
// the photo-library dialogs and the cull's bottom bar and sheets until the kit lands in this folder.
#pragma once

// FIXME: every name here is the shared kit's to own (word table, colours, text styles, symbols,
// spinner, elided label, one-folder chooser, animation switch); once the kit is merged, the callers
// switch to it and this file goes.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

class QWidget;

namespace KitStandIns {

// The other platform's words as this one says them: "Finder" is the file manager, and the
// photo-library privacy page is the program's own "Settings ▸ Photos library". Main thread or any.
QString words(const QString& text);

// A count with the locale's digit grouping ("1,234").
QString grouped(qint64 count);

// Colours by role.
QColor accent();
QColor secondary();
QColor green();
QColor red();
QColor orange();
QColor teal();
QColor blue();

// Text styles relative to the application font.
enum class TextStyle { title2, title3, headline, body, callout, caption };
QFont font(TextStyle style);
void style(QWidget* widget, TextStyle style, std::optional<QColor> colour = std::nullopt);

// A symbol by its name, drawn `points` high in `colour`.
QPixmap symbol(const QString& name, int points, const QColor& colour);
// A label showing that symbol.
QLabel* symbolLabel(const QString& name, int points, const QColor& colour, QWidget* parent = nullptr);

// A small spinning busy indicator.
QWidget* spinner(QWidget* parent = nullptr);

// Whether animations run; tests and screenshots turn them off.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// A one-line label that cuts its text to its width (at the end or in the middle) and keeps the whole
// text in its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // What is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full_;
    Qt::TextElideMode mode_;
};

// A modal chooser of one folder with `message` and the confirm button `confirm`; absent when the
// user cancels. Runs a nested event loop (main thread).
enum class NewFolders { Allowed, NotAllowed };
std::optional<QString> chooseFolder(QWidget* parent, const QString& message, const QString& confirm,
                                    NewFolders newFolders = NewFolders::Allowed);

} // namespace KitStandIns
