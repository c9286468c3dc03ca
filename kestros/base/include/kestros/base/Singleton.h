#pragma once

#include <functional>

namespace kestros {

// Process-wide singletons register a reset here so that each test starts from a fresh process
// state; the test fixture calls resetSingletonsForTests() on teardown. Programs never call it.
void registerSingletonReset(std::function<void()> reset);
void resetSingletonsForTests();

}  // namespace kestros
