// Real group portraits for the face tests: the demo pictures of the face-api package, which
// scripts/install-deps unpacks into the models folder beside the network.
#pragma once

#include "platform/vision/Models.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

// The path of sample<n>.jpg, or an empty text when the models are not installed.
inline QString portraitFile(int n) {
    const QString path = VisionModels::folder() + QStringLiteral("/face-api/sample%1.jpg").arg(n);
    return QFileInfo(path).isFile() ? path : QString();
}

// sample<n>.jpg scaled to fit `maxSide`, or a null image when the models are not installed.
inline QImage portrait(int n, int maxSide = 960) {
    const QString path = portraitFile(n);
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    reader.setScaledSize(reader.size().scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    return reader.read();
}

#define REQUIRE_PORTRAIT(image)                                                                              \
    if ((image).isNull()) GTEST_SKIP() << "face-api demo portraits not installed: run scripts/install-deps"
