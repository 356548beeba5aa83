#include "selftest/LaterChecks.h"
namespace SelfTest { void savedCullChecks(RunState&) {} }
