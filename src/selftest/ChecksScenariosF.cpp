#include "selftest/LaterChecks.h"
namespace SelfTest { void scenarioFChecks(RunState&) {} }
