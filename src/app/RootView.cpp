#include "app/RootView.h"

#include "app/Sidebar.h"
#include "app/SnapshotRun.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "platform/desktop/Workspace.h"
#include "ui/archive/ArchiveView.h"
#include "ui/archive/ICloudGuide.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/cull/CullView.h"
#include "ui/library/LibraryView.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QtConcurrent>

namespace {

const char* const sectionToolBarName = "sectionToolBar";

QString cardTitle(const std::optional<VolumeInfo>& card) {
    if (!card) return {};
    return QStringLiteral("Offload \u201C%1\u201D?").arg(card->name);
}

// The alert's first line stands out as its title does on other desktops.
QString boldTitle(const std::optional<VolumeInfo>& card) {
    return QStringLiteral("<b>%1</b>").arg(cardTitle(card).toHtmlEscaped());
}

} // namespace

RootView::RootView(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
                   LaunchOptions options, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), session_(session), volumes_(volumes), archive_(archive),
      library_(library), options_(std::move(options)) {
    setChildrenCollapsible(false);
    sidebar_ = new Sidebar(session_, volumes_, archive_, library_, this);
    detail_ = new QStackedWidget(this);
    addWidget(sidebar_);
    addWidget(detail_);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({230, 1170});

    cullScreen_ = makeSection(AppSection::cull);
    detail_->addWidget(cullScreen_);
    sidebar_->setSection(section_);

    connect(sidebar_, &Sidebar::sectionChosen, this, [this](AppSection section) { setSection(section); });
    connect(sidebar_, &Sidebar::icloudRequested, this, &RootView::showICloudGuide);
    connect(sidebar_, &Sidebar::driveMenuRequested, this, [this](const VolumeInfo& volume, const QPoint& at) {
        QMenu* menu = driveMenu(volume);
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(at);
    });
    // Each request of a spanning run comes up as the next-drive sheet over this window, whichever
    // screen shows: the engine's thread waits for its answer, and the archive screen comes and goes.
    new NextDriveFollower(archive_, volumes_, session_, this);
    connect(&volumes_, &VolumeMonitor::cardInsertedChanged, this, &RootView::cardChanged);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &RootView::readCards);
    connect(&volumes_, &VolumeMonitor::ejectFailed, this, &RootView::showEjectFailure);
    readCards();
}

RootView::~RootView() = default;

QWidget* RootView::makeSection(AppSection section) {
    if (factory_) return factory_(section);
    switch (section) {
    case AppSection::cull: {
        // The cull screen's toolbar comes and goes with its workspace: each new one is lent to the
        // window in place of the last.
        auto* view = new CullView(session_, volumes_);
        if (QToolBar* bar = view->toolBar()) offerToolBar(view, bar);
        connect(view, &CullView::toolBarChanged, this, [this, view](QToolBar* bar) {
            if (bar) offerToolBar(view, bar);
            if (screen() == view) emit screenChanged(view, view);
        });
        return view;
    }
    case AppSection::archive:
        return new ArchiveView(session_, volumes_, archive_, library_);
    case AppSection::library: {
        auto* view = new LibraryView(library_, volumes_, archive_, session_);
        if (QToolBar* bar = view->toolBar()) offerToolBar(view, bar);
        return view;
    }
    }
    Q_UNREACHABLE();
    return nullptr;
}

void RootView::setSectionFactory(SectionFactory factory) {
    factory_ = std::move(factory);
    QWidget* previousCull = cullScreen_;
    cullScreen_ = makeSection(AppSection::cull);
    detail_->addWidget(cullScreen_);
    if (!otherScreen_) {
        detail_->setCurrentWidget(cullScreen_);
        emit screenChanged(cullScreen_, previousCull);
    }
    if (previousCull) {
        detail_->removeWidget(previousCull);
        previousCull->deleteLater();
    }
}

QWidget* RootView::screen() const {
    return detail_->currentWidget();
}

void RootView::setSection(std::optional<AppSection> section) {
    if (section == section_) return;
    section_ = section;
    sidebar_->setSection(section_);
    showScreen();
    emit sectionChanged();
}

void RootView::showScreen() {
    const AppSection wanted = section_.value_or(AppSection::cull);
    QWidget* previous = detail_->currentWidget();
    QWidget* next = cullScreen_;
    if (wanted != AppSection::cull) {
        next = makeSection(wanted);
        // The archive screen offers a way to the library; a screen without it simply has none.
        if (next->metaObject()->indexOfSignal("goToLibrary()") >= 0)
            connect(next, SIGNAL(goToLibrary()), this, SLOT(goToLibrary()));
        detail_->addWidget(next);
    }
    if (next == previous) return;
    otherScreen_ = wanted == AppSection::cull ? nullptr : next;
    detail_->setCurrentWidget(next);
    emit screenChanged(next, previous);
    if (previous && previous != cullScreen_) {
        detail_->removeWidget(previous);
        previous->deleteLater();
    }
}

void RootView::goToLibrary() {
    setSection(AppSection::library);
}

void RootView::offerToolBar(QWidget* section, QToolBar* bar) {
    // A screen lends one toolbar at a time: one it lent before stops being found.
    for (QToolBar* other : section->findChildren<QToolBar*>(QString::fromLatin1(sectionToolBarName),
                                                            Qt::FindDirectChildrenOnly))
        if (other != bar) other->setObjectName(QString());
    bar->setParent(section);
    bar->setObjectName(QString::fromLatin1(sectionToolBarName));
    bar->hide();
}

QToolBar* RootView::toolBarOf(QWidget* section) {
    if (!section) return nullptr;
    return section->findChild<QToolBar*>(QString::fromLatin1(sectionToolBarName), Qt::FindDirectChildrenOnly);
}

void RootView::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    applyLaunchOptions();
    library_.refresh();
}

void RootView::applyLaunchOptions() {
    if (options_.open && session_.items().empty())
        session_.open({QUrl::fromLocalFile(QFileInfo(*options_.open).absoluteFilePath())});
    if (options_.section) setSection(AppSections::fromRaw(*options_.section));
    if (options_.snapshot) {
        snapshot_ = new SnapshotRun(
            session_, {*options_.snapshot, options_.select, options_.space, options_.compare}, this);
        snapshot_->start();
    }
}

void RootView::openFolder() {
    setSection(AppSection::cull);
    const auto chosen = Panels::chooseFolders(
        QStringLiteral("Choose folders, an SD card or a Photos export to cull"), true, this);
    if (chosen) session_.open(*chosen);
}

void RootView::showICloudGuide() {
    if (guideShown_) return;
    guideShown_ = true;
    auto* guide = new ICloudGuide(archive_, volumes_, session_, &library_, this);
    Presenter::of(this).present(guide, [self = QPointer<RootView>(this)](int) {
        if (self) self->guideShown_ = false;
    });
}

// ---- drives ----

QMenu* RootView::driveMenu(const VolumeInfo& volume) {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Cull This Drive"), this, [this, volume] {
        session_.open({volume.url});
        setSection(AppSection::cull);
    });
    // Only a drive the archive screen would offer: elsewhere a run would archive onto the disk
    // holding the originals, or fail on a read-only one.
    QAction* archive = menu->addAction(QStringLiteral("Archive to This Drive"), this, [this, volume] {
        archive_.chooseDestinationDrive(volume.uuid);
        setSection(AppSection::archive);
    });
    archive->setEnabled(volume.isArchiveTarget());
    if (looksLikeCard(volume.uuid).value_or(false))
        menu->addAction(QStringLiteral("Offload This Card…"), this,
                        [this, volume] { offloadCard(volume.url); });
    menu->addAction(PlatformWords::text(QStringLiteral("Show in Finder")), this,
                    [volume] { Workspace::reveal(Url::path(volume.url)); });
    const bool fixedDisk = volume.isInternal && !volume.isRemovable;
    if (!fixedDisk && !volume.isDiskImage) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Eject"), this, [this, volume] { volumes_.eject(volume); });
    }
    return menu;
}

void RootView::showEjectFailure(const QString& message) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Brindlow"), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("ejectFailure"));
    Presenter::of(this).present(box);
}

std::optional<bool> RootView::looksLikeCard(const QString& uuid) const {
    const auto found = cards_.constFind(uuid);
    if (found == cards_.constEnd()) return std::nullopt;
    return *found;
}

// Looking for a card's folders reads the drive, which may be slow to answer, so it runs on a pool
// thread; only the latest reading is kept.
void RootView::readCards() {
    const quint64 reading = ++cardReading_;
    const std::vector<VolumeInfo> volumes = volumes_.volumes();
    cards_.clear();
    // The answer comes back through a watcher the view owns: when the view goes first, the watcher
    // goes with it and nothing is delivered to a deleted view.
    auto* watcher = new QFutureWatcher<QHash<QString, bool>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, reading] {
        watcher->deleteLater();
        if (reading != cardReading_) return;
        cards_ = watcher->result();
        emit cardsRead();
    });
    watcher->setFuture(QtConcurrent::run([volumes] {
        QHash<QString, bool> cards;
        for (const VolumeInfo& volume : volumes)
            cards.insert(volume.uuid, volume.looksLikeCameraCard());
        return cards;
    }));
}

// ---- the camera-card prompt ----

void RootView::cardChanged() {
    const std::optional<VolumeInfo>& card = volumes_.cardInserted();
    if (!card) {
        // Cleared elsewhere: the prompt has nothing left to ask.
        if (cardPrompt_) {
            if (Presenter::of(this).current() == cardPrompt_)
                cardPrompt_->reject();
            else
                delete cardPrompt_;
        }
        return;
    }
    if (cardPrompt_) {
        cardPrompt_->setWindowTitle(cardTitle(card));
        cardPrompt_->setText(boldTitle(card));
        return;
    }
    auto* prompt = new QMessageBox(this);
    prompt->setObjectName(QStringLiteral("cardPrompt"));
    prompt->setIcon(QMessageBox::Question);
    prompt->setWindowTitle(cardTitle(card));
    prompt->setTextFormat(Qt::RichText);
    prompt->setText(boldTitle(card));
    prompt->setInformativeText(
        QStringLiteral("A camera card was plugged in. Brindlow copies only what's new "
                       "since the last offload, checks every file, and never erases the "
                       "card."));
    QPushButton* offload = prompt->addButton(QStringLiteral("Offload to a Drive…"), QMessageBox::ActionRole);
    QPushButton* cull = prompt->addButton(QStringLiteral("Cull It First"), QMessageBox::ActionRole);
    QPushButton* notNow = prompt->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    prompt->setDefaultButton(offload);
    prompt->setEscapeButton(notNow);
    cardPrompt_ = prompt;
    Presenter::of(this).present(prompt, [self = QPointer<RootView>(this),
                                         prompt = QPointer<QMessageBox>(prompt), offload, cull](int) {
        if (!self) return;
        self->cardPrompt_ = nullptr;
        QAbstractButton* pressed = prompt ? prompt->clickedButton() : nullptr;
        self->answerCard(pressed == offload ? CardAnswer::offload
                         : pressed == cull  ? CardAnswer::cullFirst
                                            : CardAnswer::notNow);
    });
}

void RootView::answerCard(CardAnswer answer) {
    // The buttons act on the card set at the moment of the press, if any is still set.
    const std::optional<VolumeInfo> card = volumes_.cardInserted();
    if (card && answer == CardAnswer::offload) {
        offloadCard(card->url);
    } else if (card && answer == CardAnswer::cullFirst) {
        session_.open({card->url});
        setSection(AppSection::cull);
    }
    volumes_.clearCardInserted();
}

void RootView::offloadCard(const QUrl& root) {
    // A finished run's result would stand in place of the card's form until "Done"; the card is a
    // new piece of work. A run still going keeps its panel (reset() leaves it alone).
    archive_.reset();
    archive_.chooseFolder(root, true);
    setSection(AppSection::archive);
}
