#include "cull/InstallPlan.h"

#include "core/Url.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <compare>
#include <limits>
#include <optional>
#include <tuple>

namespace {

// Milliseconds since the epoch; a date that is not valid sorts before every valid one.
qint64 instant(const QDateTime& date) {
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// A group id's upper-case text as numbers: fixed-width hex fields in text order compare as the
// fields do. Outside a group `any` is false, which sorts before every group as empty text does.
struct GroupText {
    bool any = false;
    quint32 data1 = 0;
    quint16 data2 = 0;
    quint16 data3 = 0;
    quint64 data4 = 0; // the last eight bytes, first byte most significant
    friend auto operator<=>(const GroupText&, const GroupText&) = default;
};

GroupText groupText(const QUuid& id) {
    GroupText text{true, id.data1, id.data2, id.data3, 0};
    for (uchar byte : id.data4)
        text.data4 = (text.data4 << 8) | byte;
    return text;
}

} // namespace

InstallPlan InstallPlan::make(std::vector<MediaItem> incoming, const std::vector<MediaGroup>& groups,
                              CullFilter filter, Snapshot snapshot) {
    InstallPlan plan;
    plan.filter = filter;
    plan.items.reserve(incoming.size());
    plan.index.reserve(qsizetype(incoming.size()));
    for (MediaItem& item : incoming) {
        if (plan.index.contains(item.id)) continue;
        plan.index.insert(item.id, qsizetype(plan.items.size()));
        plan.items.push_back(std::move(item));
    }
    const std::vector<MediaItem>& items = plan.items;

    plan.groups.reserve(qsizetype(groups.size()));
    plan.groupOrder.reserve(groups.size());
    for (const MediaGroup& group : groups) {
        plan.groupOrder.push_back(group.id);
        if (!plan.groups.contains(group.id)) plan.groups.insert(group.id, group);
    }

    // A group's date is its earliest member's, so it stands where that member would stand.
    QHash<QUuid, qint64> groupDates;
    groupDates.reserve(plan.groups.size());
    for (const MediaGroup& group : std::as_const(plan.groups)) {
        std::optional<qint64> earliest;
        for (const QUuid& member : group.memberIDs) {
            const auto position = plan.index.constFind(member);
            if (position == plan.index.cend()) continue;
            const qint64 date = instant(items[size_t(*position)].effectiveDate());
            if (!earliest || date < *earliest) earliest = date;
        }
        if (earliest) groupDates.insert(group.id, *earliest);
    }

    // Sort key, group text (empty outside a group; upper-case hex compares like the 36-character
    // form, which QUuid's own ordering does not, as it looks at the variant first), own date, URL
    // text: a group's items stay together between other groups and loose items, and the stable
    // sort keeps install order for whatever still ties.
    struct Key {
        qint64 sortKey;
        GroupText group;
        qint64 own;
        QString url;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (const MediaItem& item : items) {
        const qint64 own = instant(item.effectiveDate());
        Key key{own, GroupText(), own, Url::string(item.url)};
        if (item.groupID && plan.groups.contains(*item.groupID)) {
            key.group = groupText(*item.groupID);
            key.sortKey = groupDates.value(*item.groupID, own);
        }
        keys.push_back(std::move(key));
    }
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        return std::tie(x.sortKey, x.group, x.own, x.url) < std::tie(y.sortKey, y.group, y.own, y.url);
    });
    plan.ordered.reserve(order.size());
    for (size_t position : order)
        plan.ordered.push_back(items[position].id);

    plan.visible = VisibleList::build(items, plan.groups, plan.index, plan.ordered, filter);
    if (snapshot == Snapshot::Yes) plan.snapshot = std::make_shared<const std::vector<MediaItem>>(items);
    return plan;
}
