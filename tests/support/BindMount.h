// A bind mount of a folder at another place for as long as the object lives, such as a card
// reader's mount point that shows whichever card is in it; unmounted even when a test fails.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

class BindMount {
public:
    BindMount(const QString& source, const QString& target) : target_(QFile::encodeName(target)) {
        mounted_ = ::mount(QFile::encodeName(source).constData(), target_.constData(), nullptr, MS_BIND,
                           nullptr) == 0;
    }
    ~BindMount() { unmount(); }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }
    bool unmount() {
        if (mounted_ && ::umount2(target_.constData(), 0) == 0) mounted_ = false;
        return !mounted_;
    }
    // As a card pulled out of its reader: gone from the slot at once, even while files on it are
    // still open (those reads end on the card they began on).
    bool pullOut() {
        if (mounted_ && ::umount2(target_.constData(), MNT_DETACH) == 0) mounted_ = false;
        return !mounted_;
    }

private:
    QByteArray target_;
    bool mounted_ = false;
};
