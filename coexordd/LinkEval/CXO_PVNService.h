#pragma once

// The cellular data link quality as the system-configuration store would report it. A plain holder.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::net {
class DynamicStore;
}

class CXO_PVNService {
public:
    CXO_PVNService() = default;
    ~CXO_PVNService();
    CXO_PVNService(const CXO_PVNService&) = delete;
    CXO_PVNService& operator=(const CXO_PVNService&) = delete;

    int32_t getCellularDataLQM() const { return mDataLQM; }
    void setCellularDataLQM(int32_t lqm) {
        mDataLQM = lqm;
        mValidDataLqm = true;
    }
    void resetCellularDataLQM() { mValidDataLqm = false; }
    bool isDataLQMValid() const { return mValidDataLqm; }
    // The store subscription; nothing to subscribe to here.
    void registerForCellularDataLQM() {}

private:
    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<kestros::net::DynamicStore> mStore;
    bool mValidDataLqm = false;
    int32_t mDataLQM = 0;
};
