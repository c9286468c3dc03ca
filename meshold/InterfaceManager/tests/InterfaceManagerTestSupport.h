/*
 * Gives the interface manager tests a fixture and a handler that records what it is told. A test
 * shapes the simulated network, lets settle() carry the change through the queue and the
 * coalescing window, then reads the manager's list or the recorded calls. names() and summary()
 * turn both into short strings, so that one comparison checks content and order together. The
 * manager is made at the first call of manager() or registered(), so anything set up earlier is
 * already seen by its first rebuild.
 */
#pragma once

// A fresh device root with the manual clock and scheduler, the daemon's log at debug level, and
// helpers to shape the simulated network the interface manager reads.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Util/trelvo_log.h"

class RecordingHandler : public NETInterfaceManagerDelegate {
public:
    void handleInterfaceChangeArray(const NETChangeArray& changes) override { calls.push_back(changes); }
    // "+en0", "-en0", "~en0" for interfaces, "+dns:corp.example" for resolvers, in the array's order.
    static std::vector<std::string> summary(const NETChangeArray& changes) {
        std::vector<std::string> out;
        for (const auto& c : changes) {
            // Indexed by changeType(), so the order of the characters has to follow its values: 0
            // changed, 1 added, 2 removed.
            const char* mark = "~+-";
            if (auto* i = std::get_if<NETInterfaceChange>(&c))
                out.push_back(std::string(1, mark[i->changeType()]) + i->interface()->interfaceName());
            else {
                const auto& d = std::get<NETUnscopedDNSChange>(c);
                out.push_back(std::string(1, mark[d.changeType()]) + "dns:" + d.domain());
            }
        }
        return out;
    }
    std::vector<NETChangeArray> calls;
};

class InterfaceManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A mask of 0 reads the present mask without setting one, as in syslog; it is read before
        // the level is raised.
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
    }
    void TearDown() override {
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    static kestros::net::SimulatedNetwork& network() { return kestros::net::SimulatedNetwork::shared(); }
    static uint32_t indexOf(const char* name) { return kestros::net::interfaceIndex(name); }
    std::shared_ptr<NETInterfaceManager> manager() {
        auto m = NETInterfaceManager::sharedInterfaceManager();
        EXPECT_NE(m, nullptr);
        return m;
    }
    std::shared_ptr<RecordingHandler> registered() {
        auto h = std::make_shared<RecordingHandler>();
        manager()->registerChangeHandler(h);
        return h;
    }
    // Runs what is queued, then the coalesced rebuild.
    void settle() {
        // The first drain lets posted notifications start the 100 ms window; advancing the clock
        // before it would leave the rebuild still waiting.
        drain();
        advance(std::chrono::milliseconds(100));
        drain();
    }
    static std::vector<std::string> names(const std::vector<NETInterfaceManager::Interface>& list) {
        std::vector<std::string> out;
        for (const auto& i : list) out.push_back(i->interfaceName() + (i->isRanked() ? "*" : ""));
        return out;
    }
    static void rank(std::vector<std::string> order) {
        std::vector<kestros::net::NetworkInformationInterface> v4;
        for (auto& n : order) v4.push_back({n, false, 0, 0});
        // The IPv6 list is emptied by the same call, so the order given here is the whole ranking.
        kestros::net::NetworkInformationState::setSimulated(v4, {});
    }
    int previousMask_ = 0;
};
