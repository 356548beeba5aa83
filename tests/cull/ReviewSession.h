// A cull session opened on a ReviewShoot, read back by item name.
#pragma once

#include "ReviewShoot.h"
#include "cull/CullSession.h"
#include "support/QtPrint.h"

#include <memory>

class ReviewSession {
public:
    // Flags and ratings come from the shoot's items. Stores the settings the session reads when it is made,
    // then installs the shoot.
    explicit ReviewSession(ReviewShoot shoot, bool autoAdvance = true) : shoot(std::move(shoot)) {
        CullSettings settings;
        settings.autoAdvance = autoAdvance;
        settings.save();
        session = std::make_unique<CullSession>();
        CullSettings().save(); // other tests of this process read the defaults again
        session->install(this->shoot.items, this->shoot.groups, false);
        baseSaves = session->saveRequestCount();
    }

    CullFlag flag(const QString& name) const { return session->item(shoot.id(name))->flag; }
    qint64 rating(const QString& name) const { return session->item(shoot.id(name))->rating; }
    // Every item in install order, its name then its flag: "-" none, "P" pick, "R" reject ("a- bP cR").
    QString flags() const {
        QStringList out;
        for (const MediaItem& item : session->items())
            out << shoot.name(item.id) + (item.flag == CullFlag::pick     ? u'P'
                                          : item.flag == CullFlag::reject ? u'R'
                                                                          : u'-');
        return out.join(u' ');
    }
    void select(const QString& name) { session->setSelection(shoot.id(name)); }
    QString selection() const { return session->selection() ? shoot.name(*session->selection()) : QString(); }
    QString visible() const { return shoot.names(session->visible()).join(u' '); }
    // For shoots whose groups tie on date, where the display order between them is not fixed.
    QString visibleSorted() const {
        QStringList names = shoot.names(session->visible());
        names.sort();
        return names.join(u' ');
    }
    QString marked() const {
        QStringList out;
        for (const QUuid& id : session->ordered())
            if (session->marked().contains(id)) out << shoot.name(id);
        return out.join(u' ');
    }
    void mark(const QStringList& names) {
        QSet<QUuid> ids;
        for (const QString& name : names)
            ids.insert(shoot.id(name));
        session->setMarked(ids);
    }
    // The newest undo entry as "name:flag:rating" records, or "no entry" with an empty stack.
    QString newestEntry() const {
        if (session->undoStack().empty()) return QStringLiteral("no entry");
        QStringList out;
        for (const CullSession::UndoRecord& r : session->undoStack().back())
            out << QStringLiteral("%1:%2:%3").arg(shoot.name(r.id), CullFlags::stored(r.flag)).arg(r.rating);
        return out.join(u' ');
    }
    qint64 savesSinceSetUp() const { return session->saveRequestCount() - baseSaves; }

    ReviewShoot shoot;
    std::unique_ptr<CullSession> session;
    qint64 baseSaves = 0;
};
