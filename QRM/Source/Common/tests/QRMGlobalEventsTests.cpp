/*
 * Tests the process-wide events: their names, that there is one instance of each across source
 * files, and how firing reaches its listeners. Firing logs the name and parameters, then calls
 * plain slots directly, while slots connected with a queue run later on that queue. Log lines and
 * queued slots arrive asynchronously, so the tests call drain() before they check them.
 */
#include "QRM/Source/Common/QRMGlobalEvents.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"
#include "Telvane/Source/Logging/FNKLogServer.h"

// Defined in another source file, so it must be declared outside the unnamed namespace; inside it,
// this would name a different function that is never defined.
const void* addressOfServiceProvisionedFromSecondUnit();

namespace {

using namespace event::global;

// Keeps the text of each log message in arrival order, so a test can compare whole lines.
class TextWriter : public fku::LogWriter {
public:
    std::vector<std::string> lines;

protected:
    void writeMessage(const fku::LogMessage& m) override { lines.push_back(m.text); }
};

class QRMGlobalEventsTest : public kestros::testing::DeviceTest {};

TEST_F(QRMGlobalEventsTest, NamesAreExact) {
    // Both lists are compared by position, so a new event must be added at the same place in each.
    const std::vector<std::string> names = {
        serviceProvisioned.name(), OtaspCommitted.name(), omadmComplete.name(), resetRequest.name(),
        seviceProvisioningState.name(), simRemoved.name(), otaActivationAssertionChanged.name(),
        emergencyNumbersAvailable.name(), emergencyCallbackModeError.name(), emergencyCallbackModeChanged.name(),
        registered.name(), notRegistered.name(), cspsAttachStatus.name(), dataAttached.name(),
        dataNotAttached.name(), dataModeChanged.name(), RATChanged.name(), wirelessTechnologyChanged.name(),
        newServingNetwork.name(), cellChanged.name(), registeredNetworkInfo.name(), networkListFetchComplete.name(),
        linkQualityUpdate.name(), brickModeChanged.name(), setLTEEnabled.name(), setLTEToProvisioning.name(),
        lteEnablePrefChanged.name(), hscdAssertionAdded.name(), hscdAssertionAllRemoved.name(), pivantMode.name(),
        agentPrefUpdate.name(), fetchFrequency.name(), fetchBorder.name(), radioMaxTxPower.name(),
        E911StateReady.name(), E911StateEnter.name(), E911StateExit.name(), E911StateExitCompleted.name(),
        attemptedE911ExitOnImsDisabling.name(), CSCallDuringE911State.name(), E911ReadyToDial.name(),
        dropIMSPackets.name(), inHomeCountryUpdate.name(), inHomeCountry.name(), isRoamingUpdate.name(),
        internalDataRoamingPrefChanged.name(), imsVoiceSupportOnLTEChanged.name(), T3402TimerChanged.name(),
        subscriptionChanged.name(), ProceedWithSubscriptionChange.name(), networkRejectPS.name(),
    };
    // The spelling is part of the check, "seviceProvisioningState" and the mixed capitals
    // included, because these names appear in the log lines.
    const std::vector<std::string> expected = {
        "serviceProvisioned", "OtaspCommitted", "omadmComplete", "resetRequest", "seviceProvisioningState",
        "simRemoved", "otaActivationAssertionChanged", "emergencyNumbersAvailable", "emergencyCallbackModeError",
        "emergencyCallbackModeChanged", "registered", "notRegistered", "cspsAttachStatus", "dataAttached",
        "dataNotAttached", "dataModeChanged", "RATChanged", "wirelessTechnologyChanged", "newServingNetwork",
        "cellChanged", "registeredNetworkInfo", "networkListFetchComplete", "linkQualityUpdate", "brickModeChanged",
        "setLTEEnabled", "setLTEToProvisioning", "lteEnablePrefChanged", "hscdAssertionAdded",
        "hscdAssertionAllRemoved", "pivantMode", "agentPrefUpdate", "fetchFrequency", "fetchBorder",
        "radioMaxTxPower", "E911StateReady", "E911StateEnter", "E911StateExit", "E911StateExitCompleted",
        "attemptedE911ExitOnImsDisabling", "CSCallDuringE911State", "E911ReadyToDial", "dropIMSPackets",
        "inHomeCountryUpdate", "inHomeCountry", "isRoamingUpdate", "internalDataRoamingPrefChanged",
        "imsVoiceSupportOnLTEChanged", "T3402TimerChanged", "subscriptionChanged", "ProceedWithSubscriptionChange",
        "networkRejectPS",
    };
    EXPECT_EQ(names, expected);
}

TEST_F(QRMGlobalEventsTest, EveryUnitSeesTheSameInstance) {
    // Equal addresses show that both source files share one object. With a copy per file, a slot
    // connected in one would not hear an event fired in the other.
    EXPECT_EQ(addressOfServiceProvisionedFromSecondUnit(), &serviceProvisioned);
}

TEST_F(QRMGlobalEventsTest, FiringLogsNameAndParamsThenCallsSlots) {
    auto writer = std::make_shared<TextWriter>();
    FNKLogServer::instance()->addWriter(writer);
    std::vector<std::pair<bool, bool>> seen;
    // The slot refers to a local vector; the scoped connection disconnects it when the test ends,
    // so the global event keeps no reference to it.
    boost::signals2::scoped_connection c = cspsAttachStatus.connect([&](bool cs, bool ps) { seen.push_back({cs, ps}); });
    cspsAttachStatus.fire(true, false);
    // Nothing is connected to this event here, yet firing it still logs a line.
    resetRequest.fire("Resetting baseband after attach APN update from IPCU");
    // Checked before drain(), which shows that a plain slot has run by the time fire() returns.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}}));
    drain();
    ASSERT_EQ(writer->lines.size(), 2u);
    // Booleans are printed as 1 and 0, and parameters are joined by a comma and a space.
    EXPECT_EQ(writer->lines[0], "Firing event 'cspsAttachStatus': with params= 1, 0");
    EXPECT_EQ(writer->lines[1],
              "Firing event 'resetRequest': with params= Resetting baseband after attach APN update from IPCU");
}

TEST_F(QRMGlobalEventsTest, QueuedSlotRunsOnQueueAndTrackedSlotStopsWithOwner) {
    auto queue = kestros::dispatch::Queue::createSerial("test.events");
    std::vector<uint32_t> onQueue;
    boost::signals2::scoped_connection c1 =
        T3402TimerChanged.connect(queue, [&](uint32_t v) { onQueue.push_back(v); });
    auto owner = std::make_shared<int>(0);
    int tracked = 0;
    // The slot is tied to the owner's lifetime through a weak pointer, which does not keep the
    // owner alive.
    boost::signals2::scoped_connection c2 =
        T3402TimerChanged.connect(std::weak_ptr<int>(owner), [&](uint32_t) { ++tracked; });
    T3402TimerChanged.fire(7);
    EXPECT_TRUE(onQueue.empty());  // not yet: it waits for its queue
    EXPECT_EQ(tracked, 1);
    // With its owner gone, the slot is skipped on the next fire without being disconnected by
    // hand, so the count stays at 1.
    owner.reset();
    T3402TimerChanged.fire(8);
    EXPECT_EQ(tracked, 1);
    drain();
    // Each queued call kept the value it was fired with, and the serial queue kept their order.
    EXPECT_EQ(onQueue, (std::vector<uint32_t>{7, 8}));
}

}  // namespace
