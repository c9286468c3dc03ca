#pragma once
// The MMS, bootstrap, roaming-bypass and internal-probe connections: plain connections that follow
// only the activations they asked for themselves, with their own roaming, data-off and mask rules.
#include <memory>

#include "QRM/Modules/Data/DataConnection.h"

// What the MMS controller allows; it registers itself in one process-wide slot.
class MMSConnectionRules {
public:
    virtual ~MMSConnectionRules() = default;
    virtual bool isAllowedWhileDataRoaming() = 0;
    virtual bool isAllowedWhileDataOff() = 0;
    // Empty while no controller registered; never creates one.
    static std::shared_ptr<MMSConnectionRules> getShared();
    static void registerShared(std::shared_ptr<MMSConnectionRules> rules);
};

class DataConnectionMMS final : public DataConnection {
public:
    DataConnectionMMS(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionMMS() override;
    // error becomes -4 when this connection asked and the controller does not allow roaming.
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool ignoresCellularDataSwitch() const override;
};

class DataConnectionBootstrap final : public DataConnection {
public:
    DataConnectionBootstrap(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionBootstrap() override;
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override {
        return allowed || activateOriginator() || !activating;
    }

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool internalUseTrigger() const override { return activateOriginator(); }
};

class DataConnectionBootstrapRoamingInternetBypass final : public DataConnection {
public:
    DataConnectionBootstrapRoamingInternetBypass(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionBootstrapRoamingInternetBypass() override;
    bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) override;

protected:
    bool activatedTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool activatingTrigger(const DataSettings*) override { return !activateOriginator(); }
    bool internalUseTrigger() const override { return activateOriginator(); }
    bool canActivateTrigger(int32_t& status) override;
};

class DataConnectionInternalDataProbe final : public DataConnection {
public:
    DataConnectionInternalDataProbe(DataConnectionObserver* owner, DataConnectionType type);
    ~DataConnectionInternalDataProbe() override;
    // Probes never show in a context's connection mask.
    uint32_t getConnectionMaskFor(const DataSettings*) const override { return 0; }
};
