/*
 * Turns the effective user id into a name through the reentrant user database lookup, with the
 * number itself as fallback.
 */
#include "platform/files/UserInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace UserInfo {

QString loginName() {
    const uid_t uid = ::geteuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: 1024 grows to 2048 and so on, until a buffer of 1
        // MiB or more gives up and yields the id.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found && found->pw_name && *found->pw_name)
            return QString::fromLocal8Bit(found->pw_name);
        return QString::number(uid);
    }
}

} // namespace UserInfo
