// A small named cull for the review tests: items and groups built by name, looked up by name.
#pragma once

#include "media/MediaItem.h"

#include <QHash>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

class ReviewShoot {
public:
    // Adds an unflagged photo of `bytes` (plus `companionBytes`) carrying `issues`.
    MediaItem& add(const QString& name, std::initializer_list<qint64> issues = {}, qint64 bytes = 1000,
                   qint64 companionBytes = 0) {
        // One second apart, so a cull shows them in the order they were added.
        const QDateTime taken = QDateTime::fromSecsSinceEpoch(1'700'000'000 + qint64(items.size()), Qt::UTC);
        MediaItem item(QUrl::fromLocalFile(QStringLiteral("/shoot/") + name), {}, MediaKind::photo, bytes,
                       companionBytes, taken, taken, std::nullopt);
        item.name = name;
        item.issues = MediaIssues::of(issues);
        ids_.insert(name, item.id);
        names_.insert(item.id, name);
        items.push_back(item);
        return items.back();
    }
    void addAll(const QStringList& names) {
        for (const QString& name : names)
            add(name);
    }

    // A group as the grouper leaves it: members without a group of their own point at it and the
    // best carries the best mark. A same-picture set has no best, and a member already in another
    // group (an exact duplicate's representative) keeps that group.
    QUuid group(GroupKind kind, const QStringList& members, std::optional<QString> best = std::nullopt) {
        MediaGroup group{QUuid::createUuid(), kind, {}, std::nullopt};
        for (const QString& name : members) {
            group.memberIDs.push_back(id(name));
            MediaItem& member = item(name);
            if (!member.groupID) member.groupID = group.id;
        }
        if (best) {
            group.bestID = id(*best);
            item(*best).isBestInGroup = true;
        }
        groups.push_back(group);
        return group.id;
    }

    QUuid id(const QString& name) const { return ids_.value(name); }
    QString name(const QUuid& id) const { return names_.value(id, QStringLiteral("?")); }
    MediaItem& item(const QString& name) {
        for (MediaItem& item : items)
            if (item.id == id(name)) return item;
        throw std::logic_error("no item " + name.toStdString());
    }
    QStringList names(const std::vector<QUuid>& ids) const {
        QStringList out;
        for (const QUuid& id : ids)
            out << name(id);
        return out;
    }
    std::vector<QUuid> ids(const QStringList& names) const {
        std::vector<QUuid> out;
        for (const QString& name : names)
            out.push_back(id(name));
        return out;
    }

    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;

private:
    QHash<QString, QUuid> ids_;
    QHash<QUuid, QString> names_;
};
