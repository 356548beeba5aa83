// The four models the window runs on, made as the program makes them, and the demonstration shoot
// opened to ready.
#pragma once

#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "selftest/Shoot.h"
#include "support/EventLoop.h"
#include "support/QtPrint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

struct AppModels {
    CullSession session;
    VolumeMonitor volumes{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    LibraryModel library;

    // Opens the demonstration shoot written into `folder` and waits until it is ready.
    ::testing::AssertionResult openShoot(const QString& folder) {
        if (SelfTest::buildShoot(QUrl::fromLocalFile(folder)) != 0)
            return ::testing::AssertionFailure() << "the shoot could not be written";
        session.open({QUrl::fromLocalFile(folder)});
        if (!EventLoop::waitUntil([&] { return session.phase() == CullSession::Phase::ready; }))
            return ::testing::AssertionFailure() << "the shoot never became ready";
        return ::testing::AssertionSuccess();
    }

    const MediaItem* itemNamed(const QString& name) const {
        for (const MediaItem& item : session.items())
            if (item.url.fileName() == name) return &item;
        return nullptr;
    }
};
