/*
 * Turns the model's people into a row of clickable round faces and sends clicks and menu choices
 * back to the model or the screen. The strip keeps no filter of its own: a click changes the
 * model's person, and the change comes back as a signal that redraws the rings. New people replace
 * the whole row, so face pointers are valid until the next rebuild. Naming is left to the screen
 * through a signal, while removing a name is written to the catalog here and followed by a
 * refresh.
 */
#include "ui/library/PeopleStrip.h"

#include "catalog/Catalog.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/PreviewFileView.h"
#include "ui/common/TextStyles.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr qreal ringWidth = 3;
} // namespace

// The round picture with its ring drawn inside the circle's edge.
class PeopleFace::Picture : public PreviewFileView {
public:
    using PreviewFileView::PreviewFileView;
    bool ringed = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        PreviewFileView::paintEvent(event);
        // The base has painted by now, so the ring lies over the picture.
        if (!ringed) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Colors::accent(palette()), ringWidth));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so on the bare rectangle half of the 3-pixel stroke would
        // fall outside the widget and be clipped. Moving the path in by 1.5 puts the stroke's
        // outer edge on the widget's edge.
        const qreal inset = ringWidth / 2;
        p.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
};

PeopleFace::PeopleFace(const CatalogPerson& person, const std::optional<QUrl>& picture, QWidget* parent)
    : QWidget(parent), person_(person) {
    picture_ = new Picture(this);
    picture_->setFixedSize(side, side);
    // A radius of half the side, 27 for 54, makes the square a circle.
    picture_->setFrame({PreviewFileView::ContentMode::fill, side / 2.0, std::nullopt});
    picture_->setUrl(picture);

    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(TextStyles::font(TextStyle::caption));
    name_->setFixedWidth(nameWidth);
    name_->setAlignment(Qt::AlignHCenter);
    const QString text = person.name ? *person.name : QStringLiteral("Name…");
    // Measured with the label's own font, so the font has to be set first.
    name_->setText(QFontMetrics(name_->font()).elidedText(text, Qt::ElideRight, nameWidth));
    QPalette ink = name_->palette();
    ink.setColor(QPalette::WindowText,
                 person.name ? Colors::primary(palette()) : Colors::secondary(palette()));
    name_->setPalette(ink);

    setToolTip(QString::number(person.photoCount) + QStringLiteral(" photos · right-click to name"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(picture_, 0, Qt::AlignHCenter);
    column->addWidget(name_, 0, Qt::AlignHCenter);
}

// Assigning the picture's plain field schedules no repaint, hence the explicit update.
void PeopleFace::setRinged(bool ringed) {
    ringed_ = ringed;
    picture_->ringed = ringed;
    picture_->update();
}

void PeopleFace::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even when the pointer has left it;
    // letting go outside the face therefore cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

PeopleStrip::PeopleStrip(LibraryModel& library, QWidget* parent) : QScrollArea(parent), library_(library) {
    setObjectName(QStringLiteral("peopleStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // Without bars, the wheel scrolls the row sideways.
    viewport()->installEventFilter(this);

    // Has no parent until setWidget() below hands it to the scroll area, which then owns it.
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("People"), row_);
    title->setFont(TextStyles::font(TextStyle::headline));
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
    // The faces have a layout of their own, so a rebuild can append to it and they still land
    // between the title and the hint.
    faceRow_ = new QHBoxLayout;
    faceRow_->setSpacing(12);
    layout->addLayout(faceRow_);
    auto* hint =
        new QLabel(QStringLiteral("Beta: right-click a face to name it; same name = same person."), row_);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setFont(TextStyles::font(TextStyle::caption));
    QPalette quiet = hint->palette();
    quiet.setColor(QPalette::WindowText, Colors::secondary(palette()));
    hint->setPalette(quiet);
    layout->addWidget(hint, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setWidget(row_);

    connect(&library_, &LibraryModel::peopleChanged, this, &PeopleStrip::rebuild);
    connect(&library_, &LibraryModel::personChanged, this, &PeopleStrip::showRings);
    // The signals report later changes; people already in the model need this first build.
    rebuild();
}

// Deleting a face also takes it out of the layout and drops its connections. The list is cleared
// straight after, so that showRings() can't reach a deleted face.
void PeopleStrip::rebuild() {
    for (PeopleFace* face : faces_)
        delete face;
    faces_.clear();
    const Catalog& catalog = library_.catalog();
    for (const CatalogPerson& person : library_.people()) {
        auto* face = new PeopleFace(person, catalog.previewURL(person.thumbName), row_);
        face->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(face, &PeopleFace::clicked, this, [this, cluster = person.cluster] {
            // The current person is cleared by its own face; any other face becomes the filter.
            library_.setPerson(library_.person() == cluster ? std::nullopt : std::optional<qint64>(cluster));
        });
        connect(face, &QWidget::customContextMenuRequested, this, [this, face](const QPoint& at) {
            // The menu belongs to the strip, not to the face, so it survives a rebuild that
            // deletes the face while it is open.
            QMenu* menu = menuFor(face->person(), this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(face->mapToGlobal(at));
        });
        faceRow_->addWidget(face, 0, Qt::AlignVCenter);
        faces_.push_back(face);
    }
    // Fresh faces start without a ring, so the current filter has to be applied again.
    showRings();
    row_->adjustSize();
    setFixedHeight(row_->sizeHint().height());
}

void PeopleStrip::showRings() {
    for (PeopleFace* face : faces_)
        face->setRinged(library_.person() == face->person().cluster);
}

// The actions hold copies of the person or its cluster, so they stay usable after the face they
// came from is gone.
QMenu* PeopleStrip::menuFor(const CatalogPerson& person, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Name This Person…"), this,
                    [this, person] { emit nameRequested(person, person.name.value_or(QString())); });
    if (person.name)
        menu->addAction(QStringLiteral("Remove Name"), this, [this, cluster = person.cluster] {
            // The catalog reports nothing: a failed update keeps the name, which the refresh shows.
            library_.catalog().namePerson(cluster, QString());
            library_.refresh();
        });
    return menu;
}

bool PeopleStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        QScrollBar* bar = horizontalScrollBar();
        // One notch of a common wheel is 120, which moves the row by 60 pixels; turning it away
        // from the user goes left. A sideways delta wins over a vertical one, and the bar clamps
        // the value to its range.
        bar->setValue(bar->value() - (delta.x() ? delta.x() : delta.y()) / 2);
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
