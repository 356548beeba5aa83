// A folder for this user's passing files that no other user can reach, so that nobody else can
// plant a named pipe, a link or a held lock where the program will look.
#pragma once

#include <QString>

namespace PrivateFolder {

// The folder `name` (a single file name) for this user's passing files:
// - in `runtimeFolder` (the session's runtime folder, $XDG_RUNTIME_DIR) when that is an absolute
//   path to a folder, not a link, owned by the effective user and closed to everyone else; the
//   folder `name` is made there with mode 0700 and must pass the same checks;
// - else a folder made fresh in `temporaryFolder` (empty: "/tmp"), named `name`, "-" and six
//   random characters, with mode 0700 (mkdtemp), so a new one on every call.
// Throws FileSystemError (errno, path) when neither can be had. Any thread.
QString make(const QString& name, const QString& runtimeFolder, const QString& temporaryFolder);

// make() with $XDG_RUNTIME_DIR and the temporary folder Qt reports ($TMPDIR, else "/tmp").
QString make(const QString& name);

} // namespace PrivateFolder
