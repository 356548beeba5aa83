// What the verified-copy tests share: an engine over a scratch catalog and a look at what a copy
// left in a folder.
#pragma once

#include "archive/Archiver.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/Sha256.h"
#include "support/TempFiles.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

class CopyTest : public ::testing::Test {
protected:
    CopyTest()
        : catalog_(Url::fromPath(scratch_.file("catalog/Catalog.sqlite"))),
          archiver_(std::make_unique<Archiver>(catalog_)) {}

    Archiver& archiver() { return *archiver_; }
    // A fresh engine, for a test that cancels one and goes on.
    void renewArchiver() { archiver_ = std::make_unique<Archiver>(catalog_); }

    static QUrl url(const QString& path) { return Url::fromPath(path); }
    static QString sha(const QByteArray& bytes) {
        Sha256 digest;
        digest.add(bytes);
        return ContentHasher::hex(digest.finish());
    }
    // The names in `folder`, sorted.
    static QStringList names(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    static QStringList partialsIn(const QString& folder) {
        return names(folder).filter(QStringLiteral(".brindlow-partial"));
    }

    TempFolder scratch_;

private:
    Catalog catalog_;
    std::unique_ptr<Archiver> archiver_;
};
