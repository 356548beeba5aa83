// The published MHL 1.1 schema, as the receipt tests check a written receipt against it.
#pragma once

#include "support/SharedFiles.h"

#include <QProcess>
#include <QString>

// xmllint's complaint about `path` against the MHL 1.1 schema; empty when the file is valid.
inline QString schemaErrors(const QString& path) {
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {"--nonet", "--noout", "--schema",
                                           sharedPath(QStringLiteral("mhl/MediaHashList_v1_1.xsd")), path});
    if (!lint.waitForFinished(-1)) return QStringLiteral("xmllint did not run");
    if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0) return {};
    return QString::fromLocal8Bit(lint.readAllStandardError());
}
