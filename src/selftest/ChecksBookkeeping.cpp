#include "selftest/LaterChecks.h"
namespace SelfTest {
void bookkeepingChecks(RunState&) {}
} // namespace SelfTest
