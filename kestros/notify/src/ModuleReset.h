#pragma once

// One test reset for the whole module, registered on first use of any of its singletons, so that
// the centres drop their broker registrations before the broker itself is replaced.

namespace kestros::notify::detail {

void ensureModuleReset();

// The parts the reset clears, in this order.
void resetTokensForTests();
void resetSystemCenterForTests();
void resetDistributedCenterForTests();
void resetBrokerForTests();

}  // namespace kestros::notify::detail
