// Section 5 of the archive screen: the switches of a run and the removal rules.
#include "ui/archive/ArchiveOptionsSection.h"

#include "cull/CullSession.h"
#include "models/ArchiveModel.h"
#include "ui/archive/ArchiveSource.h"
#include "ui/common/Colors.h"
#include "ui/common/SheetParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Shows a value without reporting it as a click. Unblocked, setChecked would emit toggled on a
// change and run the setter bound to the box, so a refresh would write to the models it is
// reading.
void showChecked(QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

} // namespace

// A single photo library item is enough for the longer wording: 0 names only the Trash, while 1 or
// 40 name both the Trash and Recently Deleted.
QString ArchiveOptionsSection::removalText(int photosCount) {
    return photosCount > 0
               ? QStringLiteral(
                     "Remove originals after each verified copy (files → Trash, Photos → Recently Deleted)")
               : QStringLiteral("Move originals to the Trash after each verified copy");
}

ArchiveOptionsSection::ArchiveOptionsSection(ArchiveModel& archive, CullSession& session, QWidget* parent)
    : QWidget(parent), archive_(archive), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Each call appends its box to the column, so the order of the calls is the order on screen.
    // The lambda captures locals by reference and is used only inside this constructor.
    const auto toggle = [&](const QString& text, const char* name, void (ArchiveModel::*set)(bool)) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(QString::fromLatin1(name));
        column->addWidget(box);
        // A null setter leaves the box unconnected, for a switch whose value does not live in the
        // archive model.
        if (set) connect(box, &QCheckBox::toggled, &archive_, set);
        return box;
    };
    writeMHL_ = toggle(QStringLiteral("Write a verified MHL 1.1 receipt on each drive"), "writeMHL",
                       &ArchiveModel::setWriteMHL);
    skipExisting_ = toggle(QStringLiteral("Skip files that are already on this drive"), "skipExisting",
                           &ArchiveModel::setSkipExisting);
    makePreviews_ = toggle(QStringLiteral("Make previews so I can search it unplugged"), "makePreviews",
                           &ArchiveModel::setMakePreviews);
    readText_ = toggle(QStringLiteral("Read text in photos (signs, receipts, whiteboards) for search"),
                       "readText", &ArchiveModel::setReadText);
    findFaces_ = toggle(QStringLiteral("Find faces so I can search by person"), "findFaces",
                        &ArchiveModel::setFindFaces);
    writeDriveIndex_ = toggle(
        QStringLiteral("Put a browsable index page on the drive (opens in any browser, no app needed)"),
        "writeDriveIndex", &ArchiveModel::setWriteDriveIndex);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // The wording for 0 is provisional; the refresh() at the end of the constructor replaces it
    // once photosCount_ is known.
    deleteAfterVerify_ = toggle(removalText(0), "deleteAfterVerify", &ArchiveModel::setDeleteAfterVerify);
    requireTwoCopies_ = toggle(QStringLiteral("Never remove an original unless it's safely on two drives"),
                               "requireTwoCopies", nullptr);
    connect(requireTwoCopies_, &QCheckBox::toggled, this, [this](bool on) {
        // The settings are one value: assign the whole of it with only this field changed.
        CullSettings settings = session_.settings();
        settings.requireTwoCopies = on;
        session_.setSettings(settings);
    });

    // Icon and text sit in one widget so that the whole warning appears and disappears together.
    singleCopy_ = new QWidget(this);
    singleCopy_->setObjectName(QStringLiteral("singleCopyWarning"));
    auto* warningRow = new QHBoxLayout(singleCopy_);
    warningRow->setContentsMargins(0, 2, 0, 0);
    warningRow->setSpacing(6);
    warningRow->addWidget(SheetParts::symbolLabel(QStringLiteral("exclamationmark.triangle"), 16,
                                                  Colors::orange(), singleCopy_));
    auto* warning = new QLabel(
        QStringLiteral("Only one copy will exist after this. Consider turning on the second copy above."),
        singleCopy_);
    warning->setWordWrap(true);
    SheetParts::style(warning, TextStyle::callout, Colors::orange());
    // The stretch gives the text all the width the icon leaves, which the word wrap needs to break
    // lines sensibly.
    warningRow->addWidget(warning, 1);
    column->addWidget(singleCopy_);

    // mirrorEnabledChanged has no box here but belongs in the list, because the second copy
    // decides whether the single-copy warning shows.
    for (auto signal : {&ArchiveModel::writeMHLChanged, &ArchiveModel::skipExistingChanged,
                        &ArchiveModel::makePreviewsChanged, &ArchiveModel::readTextChanged,
                        &ArchiveModel::findFacesChanged, &ArchiveModel::writeDriveIndexChanged,
                        &ArchiveModel::deleteAfterVerifyChanged, &ArchiveModel::mirrorEnabledChanged})
        connect(&archive_, signal, this, &ArchiveOptionsSection::refresh);
    // The two-drive rule can also change from outside this section, so its box and the warning
    // follow the session's settings.
    connect(&session_, &CullSession::settingsChanged, this, &ArchiveOptionsSection::refresh);
    // The count is stored before refresh() because the removal wording is built from it. The other
    // signals leave the items alone and reuse the stored count.
    ArchiveSource::follow(archive_, session_, this, [this] {
        photosCount_ = ArchiveSource::summarize(archive_, session_).photosCount;
        refresh();
    });
    photosCount_ = ArchiveSource::summarize(archive_, session_).photosCount;
    refresh();
}

// Shows the models' values and changes none of them; the boxes are set through showChecked so that
// no setter runs.
void ArchiveOptionsSection::refresh() {
    showChecked(writeMHL_, archive_.writeMHL());
    showChecked(skipExisting_, archive_.skipExisting());
    showChecked(makePreviews_, archive_.makePreviews());
    showChecked(readText_, archive_.readText());
    showChecked(findFaces_, archive_.findFaces());
    showChecked(writeDriveIndex_, archive_.writeDriveIndex());
    showChecked(deleteAfterVerify_, archive_.deleteAfterVerify());
    showChecked(requireTwoCopies_, session_.settings().requireTwoCopies);
    // Greyed, never changed: the run gets these values as they stand.
    readText_->setEnabled(archive_.makePreviews());
    findFaces_->setEnabled(archive_.makePreviews());
    // Set on every refresh, since items from the photo library can come and go while the screen is
    // open.
    deleteAfterVerify_->setText(removalText(photosCount_));
    // All three conditions must hold: removal on, the two-drive rule off and no second copy.
    // Turning on either the rule or the second copy hides the warning, as does turning removal
    // off.
    singleCopy_->setVisible(archive_.deleteAfterVerify() && !session_.settings().requireTwoCopies &&
                            !archive_.mirrorEnabled());
}
