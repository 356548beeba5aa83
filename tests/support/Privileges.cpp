/*
 * Drops three effective capabilities on a throwaway thread, runs the callback there and hands its
 * exception back to the caller.
 */
#include "support/Privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace {

void dropFileOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
    // All three capability numbers are below 32, so their bits sit in data[0], the low word.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[0].effective &= ~(1u << cap);
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

} // namespace

void runWithoutFileOverrides(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            dropFileOverrides();
            work();
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is kept
            // until after join().
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}
