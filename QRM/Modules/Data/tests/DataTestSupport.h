#pragma once
// Fixture for the data-service tests: the real client server over the in-process transport (so
// client events and assertions are real), two packet-data contexts, the real controller as the
// shared data service, and a Wi-Fi tunnel that the test scripts.
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataNotificationDispatch.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/PacketDataAssertions.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"

namespace datatest {

// The tunnel: records every bring-up and tear-down; answers at once unless told to hold.
struct ScriptedTunnel {
    std::vector<std::string> calls;
    bool holdBringUp = false;
    bool holdTearDown = false;
    int32_t failWith = 0;
    std::vector<TechDataContext*> waiting;

    TechDataContext::Transport transport() {
        TechDataContext::Transport t;
        t.bringUp = [this](TechDataContext& c, int32_t family) {
            calls.push_back("up " + std::to_string(c.getPdpId()) + " " + getDataProtocolFamilyName(family));
            if (holdBringUp) {
                waiting.push_back(&c);
            } else if (failWith != 0) {
                c.reportActivateFailed(failWith);
            } else {
                c.reportActivated(kDataProtocolFamilyIPv4);
            }
        };
        t.tearDown = [this](TechDataContext& c) {
            calls.push_back("down " + std::to_string(c.getPdpId()));
            if (!holdTearDown) c.reportDeactivated();
        };
        return t;
    }
};

class DataServiceTest : public DataHandlerTest {
protected:
    void installHandlers(TVNQpcServer& server) override {
        registerPacketDataAssertions(server, 2);
    }
    void SetUp() override {
        DataHandlerTest::SetUp();
        if (withTunnel()) TechDataContext::setDefaultTransport(tunnel_.transport());
        controller_ = DataServiceController::createWithParameters(nullptr);
        setSharedDataService(controller_);
        controller_->bootstrap();
        drain();
    }
    void TearDown() override {
        DataNotificationDispatch::instance().stop();
        setSharedDataService(nullptr);
        controller_.reset();
        drain();
        TechDataContext::resetDefaultTransport();
        DataHandlerTest::TearDown();
    }
    virtual bool withTunnel() const { return true; }

    DataServiceController& controller() { return *controller_; }
    DataConnection& connection(DataConnectionType type) {
        DataConnection* c = nullptr;
        controller_->getQueue()->sync([&] { c = controller_->getConnection_sync(type); });
        return *c;
    }
    TechDataContext& context(int32_t pdp) {
        TechDataContext* c = nullptr;
        controller_->getQueue()->sync([&] { c = controller_->getTechDataDriver_sync()->getContext(pdp); });
        return *c;
    }
    static std::vector<std::string> services(const qpc_object_t& event) {
        std::vector<std::string> out;
        qpc_object_t dict = qpc_dictionary_get_value(event, "kNotificationDict");
        if (!dict) dict = event;
        qpc_object_t list = qpc_dictionary_get_value(dict, "kFNKRegistrationDataConnectionServices");
        for (size_t i = 0; list && i < qpc_array_get_count(list); ++i) {
            out.push_back(qpc_string_get_string_ptr(qpc_array_get_value(list, i)));
        }
        return out;
    }

    ScriptedTunnel tunnel_;
    std::shared_ptr<DataServiceController> controller_;
};

}  // namespace datatest
