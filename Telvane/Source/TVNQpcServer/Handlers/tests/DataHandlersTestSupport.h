/*
 * Gives handler tests a controlled device whose SetUp order matters: old singletons are dropped,
 * capabilities saved, mask and build type decided, and only then is the server started and the
 * data service installed. The service appends a line of text to one list for calls that act, while
 * its two getters answer from fields a test presets. Tests for another build type wrap a fixture
 * in one of the templates at the end, which override a hook that SetUp reads. TearDown detaches
 * the service, clears the mask and restores the capabilities.
 */
#pragma once
// Fixture for the data and device handler tests: the real server over the in-process transport,
// the radio model mask of a device without a baseband, a recording data service, and helpers
// for the build type and the carrier bundle.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Api.h"

namespace datatest {

using namespace kestros::qpc;
using kestros::plist::Value;

// Tests OR the bits a handler needs onto this base, for example 0x2000 for bit 13, because setting
// the mask replaces it as a whole.
inline constexpr uint32_t kNoBasebandModels = 0x1040200;  // bits 9, 18, 24

// Every call the handlers make, as one text each.
class RecordingDataService : public DataServiceInterface {
public:
    // Lines stand in call order with fields split by spaces and bools as 0 or 1; releasing index 7
    // gives "releaseQos 7".
    std::vector<std::string> calls;
    std::vector<bool> availability;
    int32_t idByMask = -1;
    // A negative value makes requestQos leave the caller's index as it was; 0 and above are handed
    // out.
    int64_t qosIndex = -1;

    void setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) override {
        calls.push_back("setConnectionActive " + std::to_string(mask) + " " + std::to_string(activate) + " " +
                        std::to_string(family) + " " + reason);
    }
    void setContextActiveById(int32_t id, bool activate, uint32_t family, const std::string& reason) override {
        calls.push_back("setContextActiveById " + std::to_string(id) + " " + std::to_string(activate) + " " +
                        std::to_string(family) + " " + reason);
    }
    int32_t getIdByMask(uint32_t) override { return idByMask; }
    std::vector<bool> getServiceAvailability() override { return availability; }
    void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) override {
        calls.push_back("setInterfaceAvailability " + std::to_string(available) + " " +
                        std::to_string(static_cast<int>(source)));
    }
    void reInitThrottleTimer(const std::string& reason, int32_t id, bool reset) override {
        calls.push_back("reInitThrottleTimer " + reason + " " + std::to_string(id) + " " + std::to_string(reset));
    }
    void handlePacketContextCellChanged(bool changed) override {
        calls.push_back("handlePacketContextCellChanged " + std::to_string(changed));
    }
    void handleAPNSettingsChange(DataSettingsUpdateReason reason) override {
        calls.push_back(std::string("handleAPNSettingsChange ") + getDataSettingsUpdateReasonName(reason));
    }
    void deactivateAllContexts(DataContextDeactivateReason reason, bool flag) override {
        calls.push_back("deactivateAllContexts " + std::to_string(static_cast<int>(reason)) + " " + std::to_string(flag));
    }
    void requestQos(uint32_t mask, const Value&, int64_t& index) override {
        calls.push_back("requestQos " + std::to_string(mask));
        if (qosIndex >= 0) index = qosIndex;
    }
    void releaseQos(uint64_t index) override { calls.push_back("releaseQos " + std::to_string(index)); }
    void dropIPPackets(uint32_t mask, const Value& packets) override {
        calls.push_back("dropIPPackets " + std::to_string(mask) + " " + std::to_string(packets.size()));
    }
    void resetNetworkSettings(kestros::dispatch::Group group) override {
        calls.push_back("resetNetworkSettings");
        // Keeps the group entered until its queued work has run, as the real one does.
        kestros::dispatch::Group::Token token = group.token();
        // The block holds its own copy of the token, so the group stays entered after this method
        // returns. Its line is added from the queue, so read calls only after waiting for the
        // group. The block also uses this, so the service must outlive it.
        kestros::dispatch::Queue::createSerial("test.data")->async([this, token] { calls.push_back("reset done"); });
    }
};

class DataHandlerTest : public telvane::testing::QpcServerTest {
protected:
    void SetUp() override {
        // Build facts are computed once: forget any that the previous test's teardown left.
        kestros::resetSingletonsForTests();
        // Copied by value before the context count is changed, so TearDown can put back the
        // earlier state, including whatever a test body altered.
        savedCapabilities_ = getProductCapabilities();
        getProductCapabilities().fPdpContextCount = 2;
        setRadioModelMask(kNoBasebandModels);
        // Decided before anything asks (the log server does while the fixture starts).
        setBuild(internalBuild(), carrierBuild());
        QpcServerTest::SetUp();
        service_ = std::make_shared<RecordingDataService>();
        setSharedDataService(service_);
    }
    void TearDown() override {
        // Detaches whatever service is installed, even one a test put in place of service_, before
        // the server is torn down.
        setSharedDataService(nullptr);
        service_.reset();
        clearRadioModelMask();
        QpcServerTest::TearDown();
        getProductCapabilities() = savedCapabilities_;
    }

    // The build type is read once per test, before its body runs: decided by the fixture.
    virtual bool internalBuild() const { return false; }
    // SetUp calls both hooks through virtual dispatch, so an override cannot depend on anything
    // the test body sets.
    virtual bool carrierBuild() const { return false; }

    static void setBuild(bool internal, bool carrier) {
        kestros::device::setAnswerForTests("InternalBuild", Value(internal));
        kestros::device::setAnswerForTests("CarrierInstallCapability", Value(carrier));
    }

    static void writeCarrierBundle(const Value& dictionary) {
        std::string folder = CarrierBundleHandler::instance().getCarrierBundleDirectory();
        // An empty folder would turn the path below into /carrier.plist. A failed assert leaves
        // only this helper; the test body carries on.
        ASSERT_FALSE(folder.empty());
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(writeDictionaryToFile(&dictionary, folder + "/carrier.plist"));
    }

public:
    // The default name suits handlers called directly; a request sent through the server needs the
    // real name.
    static qpc_object_t request(const char* name = "kTest") {
        qpc_object_t r = qpc_dictionary_create();
        qpc_dictionary_set_string(r, "kRequest", name);
        return r;
    }
    static qpc_object_t emptyReply() { return qpc_dictionary_create(); }

protected:

    RecordingDataService& service() { return *service_; }
    // Matches part of a line, so "releaseQos 1" is also found in "releaseQos 12"; compare calls as
    // a whole where that matters.
    bool called(const std::string& text) const {
        for (const auto& c : service_->calls) {
            if (c.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::shared_ptr<RecordingDataService> service_;
    ProductCapabilities savedCapabilities_;
};

// Base must derive from DataHandlerTest, or override will not compile. An alias of the result
// serves as the fixture name in TEST_F.
template <class Base>
class OnInternalBuild : public Base {
protected:
    bool internalBuild() const override { return true; }
};
// Leaves internalBuild at the answer of Base, so over a plain fixture this is a carrier build that
// is not an internal one.
template <class Base>
class OnCarrierBuild : public Base {
protected:
    bool carrierBuild() const override { return true; }
};

}  // namespace datatest
