#pragma once

// Two devices on the in-process fabric, a wrist device and its paired phone, each its own
// endpoint; a third device of the same account that is not the paired one.

#include <gtest/gtest.h>

#include "kestros/lks/Fabric.h"
#include "kestros/lks/Service.h"
#include "kestros/testing/DeviceTest.h"

namespace velorad_peer_testing {

using namespace kestros;

inline lks::DeviceRecord wristRecord() {
    lks::DeviceRecord r{"WRIST-1", "Wrist", "Wrist3,1", "local-account", true};
    r.productName = "Wrist OS";
    r.productVersion = "4.2";
    r.productBuildVersion = "14S300";
    return r;
}

inline lks::DeviceRecord phoneRecord() {
    lks::DeviceRecord r{"PHONE-1", "Phone", "Phone14,2", "local-account", true};
    r.productName = "Phone OS";
    r.productVersion = "9.1";
    r.productBuildVersion = "9B77";
    return r;
}

inline lks::DeviceRecord thirdRecord() { return lks::DeviceRecord{"TABLET-1", "Tablet", "Tablet5,1", "local-account", false}; }

class PeerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wrist_ = *lks::Endpoint::attach(wristRecord());
        phone_ = *lks::Endpoint::attach(phoneRecord());
    }
    void TearDown() override {
        drain();
        DeviceTest::TearDown();
    }
    lks::EndpointPtr addThirdDevice() { return third_ = *lks::Endpoint::attach(thirdRecord()); }
    std::shared_ptr<lks::Fabric> fabric() const { return lks::Fabric::shared(); }

    // Protobuf envelopes a device received on a service.
    std::vector<lks::Envelope> protobufsAt(const lks::EndpointPtr& e, const std::string& service) const {
        std::vector<lks::Envelope> out;
        for (auto& env : e->received())
            if (env.service == service && env.kind == lks::PayloadKind::Protobuf) out.push_back(env);
        return out;
    }

    lks::EndpointPtr wrist_;
    lks::EndpointPtr phone_;
    lks::EndpointPtr third_;
};

}  // namespace velorad_peer_testing
