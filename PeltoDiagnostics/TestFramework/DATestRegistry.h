#pragma once

// The test identifiers whose classes this build holds, each with the factory of its class.

#include <cstdint>
#include <map>

#include "PeltoDiagnostics/TestFramework/DATestManager.h"

namespace diagnostics {

std::map<int64_t, DATestManager::Factory> DABuiltTestFactories();

}  // namespace diagnostics
