// Fails a test that adds or removes a variable of the process environment. Other threads read the
// environment without a lock (getenv takes none), and adding or removing a variable may move its
// array and free the old one under such a reader; so a test program sets every variable its tests
// use in main, before any thread starts, and a test only replaces a value.
#pragma once

namespace EnvironmentWatch {

// Takes the environment as it is now as the one every test must leave, and from here on fails a
// test after which (or before which, for a test environment's set-up) another set of variables is
// there or the array has moved. Call once from main, after InitGoogleTest.
void failTestsThatAddOrRemoveVariables();

} // namespace EnvironmentWatch
