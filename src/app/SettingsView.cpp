/*
 * Builds the settings window and keeps its controls in step with the settings held by the cull
 * session. A control's signal goes to change(), which edits a copy of the session's settings,
 * hands it back and then calls follow(). follow() runs the other way, from the session to the
 * controls and their texts, and is also called when the session announces a change made elsewhere.
 * The session's copy is the one that counts: the window keeps no settings of its own, so the
 * session must outlive it.
 */
#include "app/SettingsView.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "platform/desktop/Workspace.h"
#include "ui/common/Colors.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/TextStyles.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// The blur slider moves in steps of 5 between 15 and 300: it holds the fifth of the threshold.
constexpr int kBlurStep = 5;
// The look-alike slider is continuous between 0 and 1, held in thousandths.
constexpr int kSimilarityScale = 1000;

// A stored value written as a whole number, truncated toward zero, without separators. The settings
// are read back without range checks, so a value no control could make is still written sensibly.
QString whole(double value) {
    // NaN and the infinities have no whole-number form, so they read as 0.
    if (!std::isfinite(value)) return QStringLiteral("0");
    const double limit = double(std::numeric_limits<qint64>::max());
    // Going through an integer drops the fraction, so 100.9 gives "100" and -3.7 gives "-3". It
    // also avoids the exponent form that QString::number() gives large doubles by default:
    // 10000000.0 reads "10000000", not "1e+07".
    return QString::number(qint64(std::clamp(std::trunc(value), -limit, limit)));
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(TextStyle::caption));
    // Starts from the label's own palette so that only the text colour differs from its
    // surroundings.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colors::secondary());
    label->setPalette(palette);
    return label;
}

// The form layout installs itself as the box's layout on construction, and form() relies on
// finding it there.
QGroupBox* section(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return box;
}

// The cast is unchecked: pass only boxes made by section(), whose layout is known to be a
// QFormLayout.
QFormLayout* form(QGroupBox* box) {
    return static_cast<QFormLayout*>(box->layout());
}

// A slider between its two end texts.
QWidget* sliderRow(QSlider* slider, const QString& low, const QString& high, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption(low, row));
    // Adding the slider makes the row its parent, whatever it was created under. Its stretch of 1
    // gives it the width the two captions leave over.
    layout->addWidget(slider, 1);
    layout->addWidget(caption(high, row));
    return row;
}

// The label carrying the value, then the stepper at the trailing side.
QWidget* stepperRow(QLabel* label, QAbstractSpinBox* stepper, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label, 1);
    layout->addWidget(stepper);
    return row;
}

} // namespace

// Each value control gets its range before its signal is connected. Setting a range can move the
// value, as from 0 to 3 on the blur slider, and a connected control would then write that to the
// session and run follow() while later controls do not exist yet.
SettingsView::SettingsView(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(540, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    QGroupBox* blur = section(QStringLiteral("Blur detection"), this);
    blur_ = new QSlider(Qt::Horizontal, blur);
    blur_->setObjectName(QStringLiteral("blurThreshold"));
    // The range is 3 to 60 in slider steps; step 20 stands for a threshold of 100.
    blur_->setRange(15 / kBlurStep, 300 / kBlurStep);
    // A page step of 2 moves the threshold by 10.
    blur_->setPageStep(2);
    form(blur)->addRow(QStringLiteral("Blurry below"),
                       sliderRow(blur_, QStringLiteral("Lenient"), QStringLiteral("Strict"), blur));
    blurCaption_ = caption(QString(), blur);
    form(blur)->addRow(blurCaption_);
    connect(blur_, &QSlider::valueChanged, this, [this](int step) {
        // The lambda captures nothing, so it converts to the plain function pointer change()
        // takes; the new value travels beside it as a double.
        change([](CullSettings& s, double v) { s.blurThreshold = v; }, double(step * kBlurStep));
    });
    column->addWidget(blur);

    QGroupBox* grouping = section(QStringLiteral("Grouping"), this);
    similarity_ = new QSlider(Qt::Horizontal, grouping);
    similarity_->setObjectName(QStringLiteral("similarity"));
    similarity_->setRange(0, kSimilarityScale);
    // One page is 100 thousandths, a change of 0.1 in the stored similarity.
    similarity_->setPageStep(kSimilarityScale / 10);
    form(grouping)->addRow(
        QStringLiteral("Look-alike sensitivity"),
        sliderRow(similarity_, QStringLiteral("Exact"), QStringLiteral("Loose"), grouping));
    connect(similarity_, &QSlider::valueChanged, this, [this](int value) {
        change([](CullSettings& s, double v) { s.similarity = v; }, double(value) / kSimilarityScale);
    });
    burstGap_ = new QDoubleSpinBox(grouping);
    burstGap_->setObjectName(QStringLiteral("burstGap"));
    burstGap_->setRange(0.5, 10);
    burstGap_->setSingleStep(0.5);
    burstGap_->setDecimals(1);
    burstLabel_ = new QLabel(grouping);
    form(grouping)->addRow(stepperRow(burstLabel_, burstGap_, grouping));
    connect(burstGap_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { change([](CullSettings& s, double v) { s.burstGap = v; }, value); });
    window_ = new QSpinBox(grouping);
    window_->setObjectName(QStringLiteral("similarWindow"));
    // The arrows move by 10, but a value typed in between, such as 37, is accepted as well.
    window_->setRange(10, 3600);
    window_->setSingleStep(10);
    windowLabel_ = new QLabel(grouping);
    windowLabel_->setWordWrap(true);
    form(grouping)->addRow(stepperRow(windowLabel_, window_, grouping));
    connect(window_, &QSpinBox::valueChanged, this, [this](int value) {
        change([](CullSettings& s, double v) { s.similarWindow = v; }, double(value));
    });
    column->addWidget(grouping);

    QGroupBox* reviewing = section(QStringLiteral("Reviewing"), this);
    autoAdvance_ = new QCheckBox(QStringLiteral("Jump to the next photo after Keep / Reject"), reviewing);
    autoAdvance_->setObjectName(QStringLiteral("autoAdvance"));
    form(reviewing)->addRow(autoAdvance_);
    connect(autoAdvance_, &QCheckBox::toggled, this, [this](bool on) {
        // change() carries doubles only, so the tick travels as 1 or 0 and is turned back into a
        // bool by the edit.
        change([](CullSettings& s, double v) { s.autoAdvance = v != 0; }, on ? 1 : 0);
    });
    bigVideo_ = new QSpinBox(reviewing);
    bigVideo_->setObjectName(QStringLiteral("largeVideoMB"));
    bigVideo_->setRange(100, 5000);
    bigVideo_->setSingleStep(100);
    bigVideoLabel_ = new QLabel(reviewing);
    form(reviewing)->addRow(stepperRow(bigVideoLabel_, bigVideo_, reviewing));
    connect(bigVideo_, &QSpinBox::valueChanged, this, [this](int value) {
        change([](CullSettings& s, double v) { s.largeVideoMB = v; }, double(value));
    });
    column->addWidget(reviewing);

    QGroupBox* safety = section(QStringLiteral("Safety"), this);
    twoCopies_ =
        new QCheckBox(QStringLiteral("Never remove an original unless it's safely on two drives"), safety);
    twoCopies_->setObjectName(QStringLiteral("requireTwoCopies"));
    form(safety)->addRow(twoCopies_);
    form(safety)->addRow(
        caption(QStringLiteral("Applies when archiving with “remove originals after a verified "
                               "copy” — for files and for the Photos library."),
                safety));
    connect(twoCopies_, &QCheckBox::toggled, this, [this](bool on) {
        change([](CullSettings& s, double v) { s.requireTwoCopies = v != 0; }, on ? 1 : 0);
    });
    column->addWidget(safety);

    QGroupBox* library = section(QStringLiteral("Library"), this);
    QLabel* where =
        caption(libraryCaption(Url::path(Catalog::supportDirectory()), QDir::homePath()), library);
    where->setObjectName(QStringLiteral("libraryCaption"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form(library)->addRow(where);
    auto* buttons = new QHBoxLayout;
    auto* reveal = new QPushButton(PlatformWords::text(QStringLiteral("Show in Finder")), library);
    reveal->setObjectName(QStringLiteral("revealSupportFolder"));
    connect(reveal, &QPushButton::clicked, this, &SettingsView::revealSupportFolder);
    // Linux has no system privacy page for the photo library: its access is decided here.
    auto* access = new QPushButton(QStringLiteral("Photos Library Access…"), library);
    access->setObjectName(QStringLiteral("photosLibraryAccess"));
    connect(access, &QPushButton::clicked, this, [this] { PhotoLibraryDialogs::openAccessDialog(this); });
    buttons->addWidget(reveal);
    buttons->addWidget(access);
    buttons->addStretch(1);
    form(library)->addRow(buttons);
    column->addWidget(library);
    // The stretch takes the spare height, which keeps the groups together at the top of the
    // fixed-size window.
    column->addStretch(1);

    connect(&session_, &CullSession::settingsChanged, this, &SettingsView::follow);
    // Fills in the stored values and the texts left empty so far. It has to come after the last
    // control is made, since follow() touches them all.
    follow();
}

// Keeps at most one settings window. Closing it deletes it, which sets the QPointer to null, and
// the next call makes a new one. While one is open, a further call only brings it forward, and the
// session passed then is not used.
SettingsView* SettingsView::showWindow(CullSession& session) {
    static QPointer<SettingsView> window;
    if (!window) {
        window = new SettingsView(session);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Qt leaves this window out when it decides whether the last window has closed, so open
        // settings do not hold off that quit.
        window->setAttribute(Qt::WA_QuitOnClose, false);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Shortens a path in the home folder to start with "~". With home "/home/u/", cleaned to
// "/home/u", the folder "/home/u/data" becomes "~/data".
QString SettingsView::libraryCaption(const QString& supportFolder, const QString& home) {
    QString shown = QDir::cleanPath(supportFolder);
    const QString homeFolder = QDir::cleanPath(home);
    // An empty home or the root says nothing useful about where the folder lies, so the path is
    // then shown in full.
    if (!homeFolder.isEmpty() && homeFolder != QStringLiteral("/")) {
        if (shown == homeFolder)
            shown = QStringLiteral("~");
        else if (shown.startsWith(homeFolder + QLatin1Char('/')))
            shown = QStringLiteral("~") + shown.mid(homeFolder.size());
    }
    return QStringLiteral("Catalog and previews: ") + shown;
}

// Editing a copy of the current settings leaves the other fields as they are, so each control
// writes its own field only.
void SettingsView::change(void (*edit)(CullSettings&, double), double value) {
    CullSettings settings = session_.settings();
    edit(settings, value);
    session_.setSettings(settings);
    follow(); // the texts follow even when the session found nothing changed
}

// Controls and texts from the session's settings; setting a control here writes nothing back.
void SettingsView::follow() {
    const CullSettings& s = session_.settings();
    // The blockers last until the function returns. Without them, setting a control would emit its
    // signal and come back through change(). A stored threshold of 102 would also be overwritten:
    // the slider can only show step 20, which would write 100.
    const QSignalBlocker blockers[] = {QSignalBlocker(blur_),        QSignalBlocker(similarity_),
                                       QSignalBlocker(burstGap_),    QSignalBlocker(window_),
                                       QSignalBlocker(autoAdvance_), QSignalBlocker(bigVideo_),
                                       QSignalBlocker(twoCopies_)};
    // Turns a stored value into a control's whole units, rounding to the nearest: a threshold of
    // 102 times 0.2 is 20.4, so step 20. A non-finite value gives 0. The control then pulls the
    // result into its own range.
    auto nearest = [](double value, double scale) {
        return std::isfinite(value) ? int(std::clamp(std::lround(value * scale), -1000000L, 1000000L)) : 0;
    };
    blur_->setValue(nearest(s.blurThreshold, 1.0 / kBlurStep));
    similarity_->setValue(nearest(s.similarity, kSimilarityScale));
    // For a non-finite gap the box is given 0 and settles on its minimum of 0.5, while the label
    // below reads 0.0.
    burstGap_->setValue(std::isfinite(s.burstGap) ? s.burstGap : 0);
    window_->setValue(nearest(s.similarWindow, 1));
    autoAdvance_->setChecked(s.autoAdvance);
    bigVideo_->setValue(nearest(s.largeVideoMB, 1));
    twoCopies_->setChecked(s.requireTwoCopies);

    // The texts are made from the stored values, not from the controls, so they show what is in
    // force even when a control cannot. A threshold of 1000 leaves the slider at its end, 300,
    // while the caption says 1000.
    blurCaption_->setText(
        QStringLiteral("Focus score %1. Raise it if soft shots slip through; lower it if sharp "
                       "shots of plain walls or skies get flagged.")
            .arg(whole(s.blurThreshold)));
    burstLabel_->setText(QStringLiteral("Burst: frames within %1 s")
                             .arg(QString::number(std::isfinite(s.burstGap) ? s.burstGap : 0, 'f', 1)));
    windowLabel_->setText(
        QStringLiteral("Compare look-alikes taken within %1 s of each other").arg(whole(s.similarWindow)));
    bigVideoLabel_->setText(QStringLiteral("“Big videos” are %1 MB or more").arg(whole(s.largeVideoMB)));
}

// Asks for the folder anew on each press, unlike the caption, whose path is read once when the
// window is built.
void SettingsView::revealSupportFolder() {
    // Asking for the folder creates it when it is missing; a failure to create it is logged there,
    // and the file manager is still asked.
    Workspace::reveal(Url::path(Catalog::supportDirectory()));
}
