// The process environment's array as a test found it. Other threads read the environment without
// a lock; setting a variable that exists only swaps its value, while adding or removing one may
// move the array and free the old one under such a reader. Tests of code that sets variables
// compare against this to show that it never did.
#pragma once

#include <cstddef>
#include <unistd.h>

struct EnvironmentArray {
    char** const array = environ;
    const size_t entries = count();

    static size_t count() {
        size_t n = 0;
        while (environ[n])
            ++n;
        return n;
    }
};
