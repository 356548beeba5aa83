// Reading an MHL receipt back with libxml2, as any other tool would read it, rather than trusting
// the writer's own idea of what it wrote.
#include "selftest/RecoverySelfTest.h"

#include "core/Errors.h"
#include "core/Url.h"

#include <QDir>
#include <QFileInfo>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

namespace RecoverySelfTest {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

QString stringValue(xmlNode* node) {
    xmlChar* value = xmlXPathCastNodeToString(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

} // namespace

QStringList receiptFiles(const QUrl& receipt) {
    const QString path = Url::path(receipt);
    xmlInitParser();
    // The receipt is read as written: no network, no options, so what another tool would read.
    const std::unique_ptr<xmlDoc, DocFree> doc(xmlReadFile(QFile::encodeName(path).constData(), nullptr, 0));
    if (!doc) throw RecoveryError(QStringLiteral("The receipt %1 can't be read as XML.").arg(path));
    const std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) throw RecoveryError(QStringLiteral("The receipt %1 can't be queried.").arg(path));
    const std::unique_ptr<xmlXPathObject, ObjectFree> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/hashlist/hash/file"), context.get()));
    if (!found) throw RecoveryError(QStringLiteral("The receipt %1 can't be queried.").arg(path));

    QStringList files;
    const xmlNodeSet* nodes = found->nodesetval;
    if (!nodes) return files; // an empty node set may come without a set
    for (int i = 0; i < nodes->nodeNr; ++i)
        files << stringValue(nodes->nodeTab[i]);
    return files;
}

QUrl findReceipt(const QUrl& folder) {
    const QString path = Url::path(folder);
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.suffix() == QStringLiteral("mhl")) return Url::fromPath(entry.absoluteFilePath());
    throw RecoveryError(QStringLiteral("The MHL receipt is missing from %1.").arg(path));
}

} // namespace RecoverySelfTest
