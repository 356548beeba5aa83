// The self-test's last block: a miniature library on two folder drives, driven through second
// copies, restores, repairs, catalog backup and rebuild, and an archive run with its MHL receipt.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace RecoverySelfTest {

// Reports one check: whether it passed and its label. The self-test's printer in a real run.
using Check = std::function<void(bool passed, const QString& label)>;

// The MHL schema a run validates its receipt against: the value of BRINDLOW_MHL_TEST_SCHEMA when the
// environment holds it (even empty), else none.
std::optional<QString> schemaFromEnvironment();

// Builds "Recovery cases" in the local folder `base` (two drive folders "A" and "B", a restore
// folder, catalogs and receipts) and reports twelve checks through `check` in a fixed order, or
// thirteen when `schema` is given (even empty): then the receipt is also validated by
// "/usr/bin/xmllint" against that schema, the validator's output going straight to this process's
// standard output and error. Prints nothing itself.
//
// Throws RecoveryError naming the step when its own set-up cannot go on: a folder, file, digest,
// catalog write, restore, backup, rebuild, receipt or validator start that fails, a volume that
// cannot be described, an at-risk list without the new asset, a first copy that cannot serve as a
// second drive's copy, or no receipt in drive A. The checks reported before the throw stand; the
// rest are not reported. Everything it made stays in `base` for the caller to remove.
//
// Synchronous: every engine call runs to its end on the calling thread, one after another, and
// nothing needs the main thread or an event loop.
void run(const QUrl& base, const Check& check,
         const std::optional<QString>& schema = schemaFromEnvironment());

// The string values of every "/hashlist/hash/file" node of the MHL receipt at `receipt`, in
// document order, entities resolved ("&amp;" reads as "&"). Throws RecoveryError when the file
// cannot be read as XML or the query cannot be evaluated. Any thread.
QStringList receiptFiles(const QUrl& receipt);

// The first direct entry of `folder`, in name order, whose extension is exactly "mhl"; throws
// RecoveryError when there is none.
QUrl findReceipt(const QUrl& folder);

} // namespace RecoverySelfTest
