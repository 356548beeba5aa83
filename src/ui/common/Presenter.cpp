#include "ui/common/Presenter.h"

#include <QWidget>

namespace {
constexpr auto kObjectName = "brindlowPresenter";
}

Presenter::Presenter(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QString::fromLatin1(kObjectName));
}

Presenter& Presenter::of(QWidget* widget) {
    Q_ASSERT(widget);
    QWidget* window = widget->window();
    auto* presenter =
        window->findChild<Presenter*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly);
    return presenter ? *presenter : *new Presenter(window);
}

void Presenter::present(QDialog* dialog, Closed closed) {
    if (!dialog) return;
    if (!dialog->parentWidget()) dialog->setParent(window_, dialog->windowFlags() | Qt::Dialog);
    queue_.push_back({dialog, std::move(closed)});
    if (!current_) showNext();
}

QDialog* Presenter::current() const {
    return current_;
}

int Presenter::waiting() const {
    return int(queue_.size());
}

void Presenter::showNext() {
    while (!queue_.empty() && !queue_.front().dialog)
        queue_.pop_front();
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    QDialog* dialog = entry.dialog;
    current_ = dialog;
    // `finished` comes however the dialog closes: done() from a button or Escape, and the close
    // event's reject().
    connect(dialog, &QDialog::finished, this, [this, dialog, closed = std::move(entry.closed)](int result) {
        if (current_ != dialog) return; // finished twice (closed, then deleted): answer once
        current_ = nullptr;
        if (closed) closed(result);
        dialog->deleteLater();
        showNext();
    });
    // A sheet deleted while shown (its window going away) never finishes: let the next one show.
    // (QWidget announces its end before the pointer to it is cleared, so compare by address.)
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (current_ && current_.data() != dialog) return;
        current_ = nullptr;
        showNext();
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    emit presented(dialog);
}
