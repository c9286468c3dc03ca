#pragma once
// What an IMS connectivity helper may reach of the manager that owns it. The manager outlives
// its helpers (it creates them and releases them first), so helpers hold a plain reference. The
// helpers of this device have nothing to report yet: the interface grows with their connection
// work.
class IMSConnHelperManagerInterface {
public:
    virtual ~IMSConnHelperManagerInterface() = default;
    // On the manager's queue: the helper's transport can carry IMS, or no longer can.
    virtual void connectivityUp() {}
    virtual void connectivityDown() {}
};
