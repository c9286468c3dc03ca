#pragma once
// A data connection's owner for tests that need only its queue, a context count and who holds
// each context.
#include <map>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataConnection.h"
#include "kestros/dispatch/Queue.h"

namespace dctxtest {

struct StubConnectionOwner : DataConnectionObserver {
    explicit StubConnectionOwner(int32_t contextCount = 1) : contexts(contextCount) {}
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("owner");
    int32_t contexts;
    std::map<int32_t, std::vector<std::string>> holders;
    kestros::dispatch::QueuePtr getQueue() const override { return queue; }
    void handleActivateConnectionFailed(DataConnectionType, int32_t, DataContextType) override {}
    void requestReactivation(DataConnectionType, int32_t, const std::string&) override {}
    void setLastInternetActivateError_sync(int32_t) override {}
    std::vector<std::string> getCollocationValues(int32_t pdp) override { return holders[pdp]; }
    int32_t getContextCount() const override { return contexts; }
};

}  // namespace dctxtest
