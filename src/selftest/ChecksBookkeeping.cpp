#include "selftest/LaterChecks.h"
namespace SelfTest { void bookkeepingChecks(RunState&) {} }
