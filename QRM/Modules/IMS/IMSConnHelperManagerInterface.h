#pragma once
#include <cstdint>
// What an IMS connectivity helper may reach of the manager that owns it. The manager outlives
// its helpers (it creates them and releases them first), so helpers hold a plain reference.
// Every call comes on the manager's queue.
class IMSConnHelperManagerInterface {
public:
    virtual ~IMSConnHelperManagerInterface() = default;
    // The helper's transport can carry IMS (the manager then re-evaluates), or no longer can.
    virtual void connectivityUp() {}
    virtual void connectivityDown() {}
    // The bearer IMS runs on is up (onIWLAN: over Wi-Fi) or down.
    virtual void handleImsPdpActive(bool /*onIWLAN*/) {}
    virtual void handleImsPdpInactive() {}
    // The bearer moved between Wi-Fi (toIWLAN) and cellular.
    virtual void handleHandover(bool /*toIWLAN*/) {}
    // The helper's inputs changed under a running registration: de-register and bring it down.
    virtual void bringDownIMS() {}
    virtual void applyIMSLoggingSettings() {}
    virtual void refreshIMSLoggingState() {}
    // What the cellular helper asks and tells while it keeps the IMS context up.
    virtual void OnRegMaskUp() {}
    virtual bool isQualifiedToBringUpPdn() { return false; }
    virtual void checkAndSwitchToCSCallMode() {}
    virtual void handleConnectionAvailable() {}
    virtual void handlePdnBringUpStalled() {}
    virtual void handlePdnBringUpAttempt() {}
    virtual void setServiceMask(uint64_t /*mask*/) {}
    // Bit 0 IPv4, bit 1 IPv6.
    virtual uint32_t getAllowedPdpTypeMask() { return 3; }
    virtual void handleFirstPdpStateEvent() {}
    virtual void handlePdpStateEvent() {}
    // The IMS debug profile of internal and carrier builds is on.
    virtual bool isDebugProfileActive() { return false; }
};
