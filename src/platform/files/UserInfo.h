// Who runs the program, as the user database knows them.
#pragma once

#include <QString>

namespace UserInfo {

// The login name of the effective user (getpwuid_r(geteuid())), or the user id in decimal when the
// user database has no entry for it (a container started with a bare numeric id). Never fails;
// any thread.
QString loginName();

} // namespace UserInfo
