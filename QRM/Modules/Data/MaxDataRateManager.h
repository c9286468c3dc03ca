#pragma once
// The user's maximum data rate (the 3G/LTE switches). Answers come from the registration model;
// without it (model bit 13) every answer is neutral and logged.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestros/dispatch/Group.h"

class MaxDataRateManager {
public:
    virtual ~MaxDataRateManager();
    static std::shared_ptr<MaxDataRateManager> instance();  // made on first use
    static void setInstance(std::shared_ptr<MaxDataRateManager> manager);

    virtual int32_t getMaxDataRate();
    virtual void getSupportedDataRates(std::vector<int32_t>& rates);
    virtual bool setMaxDataRate(int32_t rate);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);
};
