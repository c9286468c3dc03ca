#pragma once
// Packet-data functions shared by the packet-data and device-management requests, the data
// service and the carrier-bundle handler: the PDP manager table, re-applying APN settings, the
// data-blocked switch of internal and carrier builds and the follow-up of the user's cellular-data
// switch. Callable from any queue.
#include <cstdint>
#include <memory>
#include <mutex>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/PDPContexts.h"

class VVMAssertion;

// Guards the PDP manager table, the remembered data-blocked flag with its preference, and each
// call into a PDP manager made while re-applying APN settings. Never held while calling the data
// service or the radio module.
std::mutex& packetDataLock();

// The data service of the radio stack, or none (skip the call).
std::shared_ptr<DataServiceInterface> getPacketDataService();

// Creates the table of pdpContextCount managers once (manager 0 primary) and fires KernixPdpReady.
void ensurePDPManagers();
// The manager of a context id; null (logged) for ids outside the table or before it exists.
KernixPDPManager* getPDPManager(int32_t index);

void ResetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool allAtOnce, int32_t dataMode,
                                bool dataModeChange);

// The data-blocked flag; on internal and carrier builds re-read from "DisallowCellularDataConnections".
bool DataBlocked();
// The writing side: on internal and carrier builds stores the preference when it differs from the
// remembered flag and remembers it; other builds keep nothing.
void storeDataBlocked(bool blocked);

bool isCellularDataEnabled();
// Counters of a context (zeros without model bit 9 or a manager); the manager's result, else 0.
int getPacketContextStatistics(int32_t index, KernixPDPManager::Statistics& out);
bool isNotOnCDMARadio();
// After the user's cellular-data switch changed (1 = on).
void handleCellularDataPreferenceChanged(int32_t enabled);
// The process-wide visual-voicemail assertion, created on first use.
std::shared_ptr<VVMAssertion> getVVMAssertion();
