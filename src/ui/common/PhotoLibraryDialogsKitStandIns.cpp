// Stand-ins for the shared UI kit (see the header): plain Qt, no state beyond the animation switch.
#include "ui/common/PhotoLibraryDialogsKitStandIns.h"

#include <QApplication>
#include <QFileDialog>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>

#include <atomic>

namespace KitStandIns {

namespace {

// Atomic, so the switch can be read and set from different threads without a lock. It starts on.
std::atomic<bool> animations{true};

// The table is built on the first call and shared by reference afterwards. A name missing here is
// no error: symbol() draws a filled dot for it.
const QHash<QString, QString>& glyphs() {
    static const QHash<QString, QString> table{
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✓")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("✕")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("✓")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("▧")},
        {QStringLiteral("lock"), QStringLiteral("⚿")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("❐")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("⤡")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("☰")},
        {QStringLiteral("square.on.square"), QStringLiteral("⧉")},
        {QStringLiteral("aqi.medium"), QStringLiteral("◌")},
        {QStringLiteral("eye.slash"), QStringLiteral("⊘")},
        {QStringLiteral("video.badge.exclamationmark"), QStringLiteral("▶")},
        {QStringLiteral("rectangle.dashed"), QStringLiteral("⬚")},
        {QStringLiteral("tray.full"), QStringLiteral("⊟")},
        {QStringLiteral("externaldrive.badge.checkmark"), QStringLiteral("⛁")},
        {QStringLiteral("film"), QStringLiteral("▤")},
    };
    return table;
}

} // namespace

// Each replacement works on the result of the one before, so the order matters: a longer phrase
// has to go before the shorter one inside it. If "System Settings" were replaced first, the start
// of the privacy path would change and the full path would no longer match.
QString words(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("System Settings ▸ Privacy & Security ▸ Photos"),
                QStringLiteral("Settings ▸ Photos library"));
    out.replace(QStringLiteral("System Settings"), QStringLiteral("Settings"));
    // Goes before the bare word so that "Drag from Finder" reads "Drag from the file manager" and
    // not "Drag from File Manager". Matching is case-sensitive.
    out.replace(QStringLiteral("from Finder"), QStringLiteral("from the file manager"));
    out.replace(QStringLiteral("Finder"), QStringLiteral("File Manager"));
    return out;
}

QString grouped(qint64 count) {
    return QLocale().toString(count);
}

// Read from the palette at each call, so a theme change shows the next time a caller asks; a
// colour already handed out does not follow it.
QColor accent() {
    return QApplication::palette().color(QPalette::Highlight);
}
QColor secondary() {
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    // The theme's text colour at 60% opacity blends with whatever lies behind it, so it looks
    // muted on light and dark backgrounds alike.
    colour.setAlphaF(0.6f);
    return colour;
}
QColor green() {
    return QColor(0x28, 0xa7, 0x45);
}
QColor red() {
    return QColor(0xe0, 0x3a, 0x2f);
}
QColor orange() {
    return QColor(0xf0, 0x8a, 0x00);
}
QColor teal() {
    return QColor(0x2a, 0xb3, 0xb0);
}
QColor blue() {
    return QColor(0x1e, 0x6f, 0xe8);
}

QFont font(TextStyle style) {
    QFont font = QApplication::font();
    // pointSizeF() is -1 when the application font was sized in pixels, and setPointSizeF() needs
    // a positive size, so 10 stands in. With a base of 10, title2 is 15.5, title3 13, callout 9.5
    // and caption 8.5.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case TextStyle::title2:
        font.setPointSizeF(base * 1.55);
        break;
    case TextStyle::title3:
        font.setPointSizeF(base * 1.3);
        break;
    // Headline differs by weight alone; it and body keep the application font's own size, even one
    // given in pixels.
    case TextStyle::headline:
        font.setBold(true);
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        font.setPointSizeF(base * 0.95);
        break;
    case TextStyle::caption:
        font.setPointSizeF(base * 0.85);
        break;
    }
    return font;
}

void style(QWidget* widget, TextStyle textStyle, std::optional<QColor> colour) {
    widget->setFont(font(textStyle));
    // Without a colour the palette stays as it is, so a colour set by an earlier call remains.
    if (!colour) return;
    // Starts from the widget's current palette so its other roles survive. Which role a widget
    // draws its text with depends on its kind, hence all three; ElidedLabel::paintEvent reads
    // WindowText.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, *colour);
    palette.setColor(QPalette::Text, *colour);
    palette.setColor(QPalette::ButtonText, *colour);
    widget->setPalette(palette);
}

QPixmap symbol(const QString& name, int points, const QColor& colour) {
    // The application-wide ratio is the highest among the screens, so the symbol stays sharp on
    // the densest one.
    const qreal ratio = qApp->devicePixelRatio();
    // The pixmap is sized in device pixels, then tagged with the ratio so that the painter works
    // in points: 16 points at ratio 2 gives 32 by 32 pixels, still drawn as a 16 by 16 box.
    QPixmap pixmap(QSize(points, points) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, points, points);
    const QString glyph = glyphs().value(name, QStringLiteral("●"));
    QFont font = QApplication::font();
    // Glyphs take 80% of the box, but never less than 6 pixels: 16 points gives 12 after
    // truncation, 5 points gives 6.
    font.setPixelSize(qMax(6, int(points * 0.8)));
    painter.setFont(font);
    // The filled circle is drawn as a disc in the colour, so the glyph turns white and bold and
    // shrinks to 60% to fit inside it. At 16 points that is 9 pixels.
    if (name.endsWith(QStringLiteral(".circle.fill"))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The half-point inset keeps the smoothed edge inside the pixmap.
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        font.setPixelSize(qMax(6, int(points * 0.6)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
    } else if (name == QStringLiteral("checkmark.seal")) {
        // The ring is 1.5 points wide up to 21 points and grows from there, to 2 at 28 points.
        // Half the line falls outside the ellipse, which the 2-point inset below makes room for.
        // The pen stays set, so the glyph takes the same colour.
        painter.setPen(QPen(colour, qMax(1.5, points / 14.0)));
        painter.drawEllipse(box.adjusted(2, 2, -2, -2));
        font.setPixelSize(qMax(6, int(points * 0.55)));
        painter.setFont(font);
    } else {
        painter.setPen(colour);
    }
    painter.drawText(box, Qt::AlignCenter, glyph);
    return pixmap;
}

QLabel* symbolLabel(const QString& name, int points, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbol(name, points, colour));
    label->setFixedSize(points, points);
    return label;
}

QWidget* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts the bar in its busy mode, which shows movement
    // instead of progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    return bar;
}

bool animationsEnabled() {
    return animations.load();
}
void setAnimationsEnabled(bool enabled) {
    animations.store(enabled);
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // The height is fixed to one line, while the width may shrink below the hint, which is when
    // the text gets cut.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    // The label's own text is set as well, but sizes and painting come from full_. The size hint
    // depends on the text, so the layout has to be told with updateGeometry().
    full_ = text;
    setText(text);
    setToolTip(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    // Worked out afresh at each call, so a resize needs no stored state to be refreshed.
    return fontMetrics().elidedText(full_, mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    // Two pixels more than the text's advance, as slack against cutting a text that just fits.
    return {fontMetrics().horizontalAdvance(full_) + 2, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Three ellipses wide whatever the text, so a long text cannot force its window wider.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

// Replaces QLabel's painting entirely, so the label's own alignment has no effect here: text is
// drawn left-aligned and centred vertically.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

std::optional<QString> chooseFolder(QWidget* parent, const QString& message, const QString& confirm,
                                    NewFolders newFolders) {
    QFileDialog dialog(parent, message);
    // Set before the other properties, as Qt asks, because they configure the dialog that is
    // actually used.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // ReadOnly turns off creating folders in Qt's dialog, along with renaming and deleting.
    dialog.setOption(QFileDialog::ReadOnly, newFolders == NewFolders::NotAllowed);
    dialog.setLabelText(QFileDialog::Accept, confirm);
    // Blocks the parent's window rather than the whole application while exec() runs.
    dialog.setWindowModality(Qt::WindowModal);
    // An accepted dialog with nothing selected counts as a cancel, so constFirst() never meets an
    // empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace KitStandIns
