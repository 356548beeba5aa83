// The archive screen's form drawn from the state derived from the models: which page shows, the
// source, destination and second-copy sections, the warnings and the start row.
#include "ui/archive/ArchiveView.h"
#include "ui/archive/ArchiveViewParts.h"

#include "archive/ArchiveOptions.h"
#include "core/Plural.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/archive/ArchiveNamesSection.h"
#include "ui/archive/ArchiveOptionsSection.h"
#include "ui/archive/CardGrid.h"
#include "ui/archive/DriveCard.h"
#include "ui/archive/DriveFormatHelp.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/archive/SectionBox.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace ArchiveViewParts;

// Works synchronously: when it returns, state_ is freshly derived, the form's widgets match it and
// refreshed() has been emitted, even while the progress panel covers the form.
void ArchiveView::refresh() {
    // Some inputs change with no signal (the free space of a chosen folder, a link in a path), and
    // a start decides on this state.
    formStale_ = true;
    draw(HiddenForm::drawn);
}

// Two questions are settled apart: which page shows follows the model's progress on each call,
// while deriving needs a stale form that is either on show or asked for. With a run going and
// HiddenForm::left, formStale_ therefore stays true, and the first draw after the run's progress
// is gone does the work once.
void ArchiveView::draw(HiddenForm hidden) {
    refreshPending_ = false;
    const bool form = !archive_.progress();
    pages_->setCurrentWidget(form ? form_ : progressPage_);
    // A Page reports a size of zero only while it is hidden, so the visibility of both pages is
    // set here and the covered progress page adds nothing to the stack's height.
    form_->setVisible(form);
    progressPage_->setVisible(!form);
    if (formStale_ && (form || hidden == HiddenForm::drawn)) {
        // Must come before the four steps below: they read state_ for items, warnings and button
        // text, so all of them draw from one derivation.
        state_ = ArchiveForm::derive(session_, volumes_, archive_, library_);
        refreshSource();
        refreshDestination();
        refreshMirror();
        refreshStart();
        formStale_ = false;
    }
    // Sent even when the form was skipped, so a listener can't take it as a sign that state_
    // changed.
    emit refreshed();
}

void ArchiveView::refreshSource() {
    const bool folderMode = archive_.sourceMode() == ArchiveModel::SourceMode::folder;
    // The button's id is the source mode's integer value, as given in buildSourceSection.
    setChecked(sourcePicker_->button(int(archive_.sourceMode())), true);
    // Both the cull summary and the folder summary use this text; state_.items holds the items of
    // the chosen source, and the other summary is hidden with its container.
    const QString count =
        Plural::of(qint64(state_.items.size()), QStringLiteral("%1 item · %2"),
                   QStringLiteral("%1 items · %2"))
            .arg(Formats::grouped(qint64(state_.items.size())), ByteFormat::string(state_.bytes));

    setShown(sessionSource_, !folderMode);
    // Asks the session's own items, not state_.items: a cull with nothing to archive at the moment
    // still counts as open, so the box that includes unreviewed shots stays within reach.
    const bool culled = !session_.items().empty();
    setShown(includeUnflagged_, culled);
    setChecked(includeUnflagged_, archive_.includeUnflagged());
    setShown(sessionSummary_, culled);
    sessionSummary_->setText(count + QStringLiteral(" from ") + session_.title() +
                             QStringLiteral(" · rejects are never archived"));
    setShown(photosNote_, culled && session_.photosScope().has_value());
    setShown(noCull_, !culled);

    setShown(folderSource_, folderMode);
    const std::optional<QUrl>& folder = archive_.folderSource();
    folderPath_->setText(folder ? Url::path(*folder) : QStringLiteral("No folder chosen"));
    SheetParts::style(folderPath_, TextStyle::body, folder ? Colors::primary() : Colors::secondary());
    // While the folder is being read, only its path and the spinner row show; the summary, card
    // note and left-out note wait for the end.
    const bool preparing = archive_.preparingFolder();
    setShown(reading_, preparing);
    setShown(folderSummary_, !preparing && folder);
    folderSummary_->setText(count);
    setShown(cardNote_, !preparing && folder && archive_.folderIsCard());
    // Files the scan could not take (a name that isn't valid UTF-8) would otherwise only surface in
    // the run's problems, and a folder of nothing but such files would read as simply empty.
    const QStringList& leftOut = archive_.folderLeftOut();
    setShown(leftOutNote_, !preparing && folder && !leftOut.isEmpty());
    // With seven files left out, this gives the first five names and then "2 more left out."; an
    // empty list gives an empty text in a hidden row.
    leftOutText_->setText(leftOutLines(leftOut));

    setShown(placeholdersNote_, state_.placeholders > 0);
    placeholdersText_->setText(PlatformWords::text(
        Plural::of(state_.placeholders,
                   QStringLiteral("%1 file is only a placeholder on this Mac (stored in iCloud). It'll be "
                                  "downloaded first so the real photo gets backed up."),
                   QStringLiteral("%1 files are only placeholders on this Mac (stored in iCloud). They'll be "
                                  "downloaded first so the real photos get backed up."))
            .arg(state_.placeholders)));
}

// Matches cards to volumes by uuid and reuses them, so a drive that stays keeps its widget. With
// cards for A and B and volumes B and C, B's card moves to place 0, a new card for C takes place
// 1, and A's card is removed.
void ArchiveView::syncCards(CardGrid* grid, QWidget* host, std::vector<DriveCard*>& cards,
                            const std::vector<VolumeInfo>& volumes, const std::optional<QString>& selected,
                            void (ArchiveView::*choose)(const QString& uuid)) {
    std::vector<DriveCard*> kept;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const VolumeInfo& volume = volumes[i];
        // A matched slot is set to null below, so the test for null is needed here, and whatever
        // is still non-null after the loop is a card without a volume.
        const auto found = std::find_if(cards.begin(), cards.end(), [&](DriveCard* card) {
            return card && card->volume().uuid == volume.uuid;
        });
        DriveCard* card = nullptr;
        if (found != cards.end()) {
            card = *found;
            *found = nullptr;
            card->setVolume(volume);
        } else {
            card = new DriveCard(volume, host);
            card->setObjectName(host->objectName() + u'/' + volume.uuid);
            grid->addWidget(card);
            // The member pointer is captured by value because the connection outlives this call;
            // the uuid is read from the card at the moment of the click.
            connect(card, &DriveCard::clicked, this,
                    [this, card, choose] { (this->*choose)(card->volume().uuid); });
        }
        grid->move(card, int(i));
        // With no selection, no card is marked.
        card->setSelected(selected && *selected == volume.uuid);
        card->show();
        kept.push_back(card);
    }
    // Drives no longer offered: the card goes once the event that may have come from it is over.
    for (DriveCard* gone : cards)
        if (gone) {
            grid->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
    // Replaces the list at once, so no pointer to a card awaiting deletion stays behind for the
    // next call.
    cards = std::move(kept);
}

void ArchiveView::refreshDestination() {
    const std::vector<VolumeInfo> targets = volumes_.archiveTargets();
    setShown(noDrives_, targets.empty());
    setShown(destinationCards_, !targets.empty());
    // A chosen folder takes precedence: no drive card is marked then, even if the model still
    // holds a drive's uuid.
    const std::optional<QString> selected =
        archive_.customDestination() ? std::nullopt : archive_.destinationUUID();
    syncCards(destinationGrid_, destinationCards_, destinationCardList_, targets, selected,
              &ArchiveView::chooseDestination);

    // An empty text means there is nothing to warn about, and it hides the warning together with
    // its help link.
    const QString fat = state_.destVol ? ArchiveForm::fatWarning(*state_.destVol, state_.items) : QString();
    destinationFatText_->setText(fat);
    setShown(destinationFat_, !fat.isEmpty());

    const std::optional<QUrl>& custom = archive_.customDestination();
    setShown(customPath_, custom.has_value());
    customPath_->setText(custom ? Url::path(*custom) : QString());
    setShown(subfolderRow_, !custom);
    setTextIfDifferent(subfolder_, archive_.subfolder());
    // The lookup goes by the raw value stored with each entry, so the order of the entries doesn't
    // matter; a value not found gives -1, which leaves the picker without a choice.
    const int layout = layoutPicker_->findData(ArchiveLayouts::rawValue(archive_.layout()));
    if (layoutPicker_->currentIndex() != layout) {
        const QSignalBlocker quiet(layoutPicker_);
        layoutPicker_->setCurrentIndex(layout);
    }
    setChecked(spanning_, archive_.allowSpanning());
    setShown(spanningNote_, archive_.allowSpanning());
}

void ArchiveView::refreshMirror() {
    setChecked(mirrorToggle_, archive_.mirrorEnabled());
    setShown(mirrorBody_, archive_.mirrorEnabled());
    // The cards stay as they were inside the hidden body; they are brought up to date when the
    // second copy is switched on and the form is drawn again.
    if (!archive_.mirrorEnabled()) return;
    // The destination drive is no candidate while it is the destination; a chosen folder leaves
    // every drive free.
    std::vector<VolumeInfo> candidates;
    for (const VolumeInfo& target : volumes_.archiveTargets())
        if (archive_.customDestination() || !archive_.destinationUUID() ||
            target.uuid != *archive_.destinationUUID())
            candidates.push_back(target);
    setShown(noMirror_, candidates.empty());
    setShown(mirrorCards_, !candidates.empty());
    // If the chosen second drive isn't among the candidates, no card is marked; the model's choice
    // is left untouched here.
    syncCards(mirrorGrid_, mirrorCards_, mirrorCardList_, candidates, archive_.mirrorUUID(),
              &ArchiveView::chooseMirror);

    const QString fat =
        state_.mirrorVol ? ArchiveForm::fatWarning(*state_.mirrorVol, state_.items) : QString();
    mirrorFatText_->setText(fat);
    setShown(mirrorFat_, !fat.isEmpty());
}

// Reads state_ alone, not the models, so the button, the destination text and the warnings agree
// with each other.
void ArchiveView::refreshStart() {
    const QString destination = ArchiveForm::destinationText(state_);
    destinationText_->setText(destination);
    setShown(destinationText_, !destination.isEmpty());
    archiveButton_->setText(ArchiveForm::archiveButtonText(state_));
    archiveButton_->setEnabled(state_.canStart);

    setShown(insideWarning_, state_.insideSource);
    textOf(insideWarning_)->setText(state_.insideSourceWarning);
    setShown(spaceWarning_, !state_.spaceWarning.isEmpty());
    spaceWarning_->setText(state_.spaceWarning);
    setShown(mirrorSpaceWarning_, !state_.mirrorSpaceWarning.isEmpty());
    mirrorSpaceWarning_->setText(state_.mirrorSpaceWarning);
}
