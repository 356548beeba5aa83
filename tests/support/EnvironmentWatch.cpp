// The gtest listener behind EnvironmentWatch.h, and the C library's environment setters wrapped so
// that a variable added and removed again within one test is seen too.
#include "support/EnvironmentWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> watching = false;
std::mutex changesLock;
std::vector<std::string> changes; // guarded by changesLock: "added NAME" or "removed NAME"

bool isSet(const std::string& name) {
    // Only this process's own calls change the environment, and they are what is being recorded.
    return std::getenv(name.c_str()) != nullptr;
}

void note(const std::string& what, const std::string& name) {
    if (!watching) return;
    const std::lock_guard lock(changesLock);
    changes.push_back(what + " " + name);
}

template <typename Function> Function* real(const char* symbol) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, symbol));
}

// The environment's array and the names it holds, sorted.
struct Environment {
    char** array = environ;
    std::vector<std::string> names;

    static Environment now() {
        Environment e;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable(*entry);
            e.names.push_back(variable.substr(0, variable.find('=')));
        }
        std::sort(e.names.begin(), e.names.end());
        return e;
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : ", ") + line;
    return text;
}

class Watch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { check("before this test started"); }
    void OnTestEnd(const ::testing::TestInfo&) override { check("during this test"); }

private:
    void check(const char* when) {
        std::vector<std::string> seen;
        {
            const std::lock_guard lock(changesLock);
            seen.swap(changes);
        }
        Environment current = Environment::now();
        if (seen.empty() && current.array == expected_.array && current.names == expected_.names) return;
        // Set behind the setters' backs (through environ itself) shows only here.
        std::vector<std::string> added, removed;
        std::set_difference(current.names.begin(), current.names.end(), expected_.names.begin(),
                            expected_.names.end(), std::back_inserter(added));
        std::set_difference(expected_.names.begin(), expected_.names.end(), current.names.begin(),
                            current.names.end(), std::back_inserter(removed));
        if (!added.empty()) seen.push_back("now holds " + joined(added));
        if (!removed.empty()) seen.push_back("now lacks " + joined(removed));
        if (current.array != expected_.array) seen.push_back("its array moved");
        ADD_FAILURE() << "The process environment changed " << when << " (" << joined(seen)
                      << "). Other threads may be reading it: set the variable in the test main, "
                         "before any thread starts, and only replace its value in the test.";
        // One report per change, not one per test after it.
        expected_ = std::move(current);
    }

    Environment expected_ = Environment::now();
};

} // namespace

// The C library's setters, seen by every caller in the process (qputenv and qunsetenv included):
// each notes a variable it adds or removes, then does what it always does.
extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
    static auto* const next = real<int(const char*, const char*, int)>("setenv");
    if (name && !std::strchr(name, '=') && !isSet(name)) note("added", name);
    return next(name, value, overwrite);
}

int unsetenv(const char* name) {
    static auto* const next = real<int(const char*)>("unsetenv");
    if (!std::strchr(name, '=') && isSet(name)) note("removed", name);
    return next(name);
}

int putenv(char* string) {
    static auto* const next = real<int(char*)>("putenv");
    // A string without "=" removes the variable it names.
    const std::string text(string);
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    if (equals == std::string::npos ? isSet(name) : !isSet(name))
        note(equals == std::string::npos ? "removed" : "added", name);
    return next(string);
}

int clearenv() {
    static auto* const next = real<int()>("clearenv");
    note("cleared", "every variable");
    return next();
}

} // extern "C"

namespace EnvironmentWatch {

void failTestsThatAddOrRemoveVariables() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watch);
    watching = true;
}

} // namespace EnvironmentWatch
