#pragma once
// What depends on the carrier bundle, refreshed after a carrier or an operator change. Each runs
// on a concurrent background queue and touches no state of the bundle handler.

// APN stores, NAI selection, packet handlers, the platform's new-carrier notifications, the
// entitlement controller and the clients. notSetupError is false when the bundle failed to set up.
void runCarrierChangeRefresh(bool notSetupError);
// APN stores, packet handlers, the new-operator notification and the clients.
void runOperatorChangeRefresh();
