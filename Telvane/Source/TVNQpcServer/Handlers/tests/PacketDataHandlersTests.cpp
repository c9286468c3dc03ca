#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataHandlers.h"

#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"
#include "QRM/Modules/Data/PacketDataAssertions.h"

namespace datatest {
namespace {

class PacketDataHandlersTest : public DataHandlerTest {
protected:
    void installHandlers(TVNQpcServer& server) override {
        // What the data service registers at its start-up.
        registerPacketDataAssertions(server, 2);
    }
    static qpc_object_t withId(const char* name, int64_t id) {
        qpc_object_t r = request(name);
        qpc_dictionary_set_int64(r, "kPacketContextIdentifer", id);
        return r;
    }
    static std::vector<std::string> strings(const qpc_object_t& array) {
        std::vector<std::string> out;
        for (size_t i = 0; i < qpc_array_get_count(array); ++i) {
            out.push_back(qpc_string_get_string_ptr(qpc_array_get_value(array, i)));
        }
        return out;
    }
};

using InternalBuildPacketDataHandlersTest = OnInternalBuild<PacketDataHandlersTest>;

TEST_F(PacketDataHandlersTest, GetPropertyAnswersOnlyTheFirstSelectorPresent) {
    qpc_object_t r = request();
    qpc_dictionary_set_bool(r, "kEnableCellularData", true);
    qpc_dictionary_set_bool(r, "kPacketDormancy", true);
    qpc_object_t reply = emptyReply();
    packetdata::getProperty(r, reply);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 1u);
    ASSERT_NE(qpc_dictionary_get_value(reply, "kPacketDormancy"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPacketDormancy"), 0);  // no radio (bit 12) here

    qpc_object_t none = emptyReply();
    packetdata::getProperty(request(), none);
    EXPECT_EQ(qpc_dictionary_get_count(none), 0u);
}

TEST_F(PacketDataHandlersTest, ContextCountNeedsModelBitNine) {
    qpc_object_t r = request();
    qpc_dictionary_set_bool(r, "kPacketContextCount", true);
    qpc_object_t reply = emptyReply();
    packetdata::getProperty(r, reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPacketContextCount"), 2);
    EXPECT_TRUE(logged("Getting kPacketGetProperty of type kPacketContextCount with result 2"));
    setRadioModelMask(0x1000000);
    qpc_object_t gated = emptyReply();
    packetdata::getProperty(r, gated);
    EXPECT_EQ(qpc_dictionary_get_int64(gated, "kPacketContextCount"), 0);
}

TEST_F(PacketDataHandlersTest, SwitchByIdRefusesIdsOutsideTheContexts) {
    for (int64_t id : {int64_t{-1}, int64_t{2}}) {
        clearLogged();
        qpc_object_t r = withId("kPacketSetActiveById", id);
        qpc_dictionary_set_int64(r, "kPacketStatus", 1);
        packetdata::setActiveById(r);
        EXPECT_TRUE(logged("Invalid PDP Context " + std::to_string(id) + " specified")) << id;
    }
    packetdata::setActiveById(request("kPacketSetActiveById"));  // no id: dropped
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(PacketDataHandlersTest, SwitchRequestsNeedSpiAndNameTheClientInTheReason) {
    auto client = connect(std::vector<std::string>{});
    client->whois("settings", "Settings");
    qpc_object_t r = request("kPacketSetActiveByService");
    qpc_dictionary_set_int64(r, "kPacketServiceType", 1);
    qpc_dictionary_set_int64(r, "kPacketStatus", 1);
    client->send(r);
    drain();
    EXPECT_TRUE(service().calls.empty());
    EXPECT_TRUE(logged("QPC Entitlement Failed: 'spi' entitlement required for kPacketSetActiveByService; dropping."));

    auto trusted = connect({"spi"});
    trusted->whois("dataclient", "dataclient");
    trusted->send(r);
    drain();
    ASSERT_EQ(service().calls.size(), 1u);
    EXPECT_EQ(service().calls[0], "setConnectionActive 1 1 0 Client [dataclient] via qpc:kPacketSetActiveByService");
}

TEST_F(PacketDataHandlersTest, StateChangingRepliesAnswerPermissionDeniedWithoutSpi) {
    for (const char* name : {"kQOSRequest", "kPacketCreatePDPAssertion"}) {
        qpc_object_t reply = sendWithReply(request(name), {"phone"});
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13) << name;
    }
}

TEST_F(PacketDataHandlersTest, QosRequestNeedsADictionaryAndAnswersTheIndex) {
    qpc_object_t reply = sendWithReply(request("kQOSRequest"), {"spi"});
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kQOSRequest"), -1);
    EXPECT_FALSE(called("requestQos"));
    service().qosIndex = 3;
    qpc_object_t r = request("kQOSRequest");
    qpc_dictionary_set_value(r, "kQOSInfo", qpc_dictionary_create());
    reply = sendWithReply(r, {"spi"});
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kQOSRequest"), 3);
    EXPECT_TRUE(called("requestQos 1"));
}

TEST_F(PacketDataHandlersTest, DropIPPacketsPassesANonArrayAsEmpty) {
    qpc_object_t r = request();
    qpc_dictionary_set_int64(r, "kQOSInfo", 5);
    packetdata::dropIPPackets(r);
    EXPECT_TRUE(called("dropIPPackets 1 0"));
    service().calls.clear();
    packetdata::dropIPPackets(request());
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(PacketDataHandlersTest, CopyAssertionListsTheHoldersOfAContext) {
    qpc_object_t bad = sendWithReply(withId("kPacketCopyAssertion", -1), {"data-assertion"});
    EXPECT_EQ(qpc_dictionary_get_int64(bad, "kPosixError"), 22);

    qpc_object_t none = sendWithReply(withId("kPacketCopyAssertion", 1), {"data-assertion"});
    qpc_object_t names = qpc_dictionary_get_value_of_type(none, "kPacketCopyAssertion", QPC_TYPE_ARRAY);
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(strings(names).empty());

    auto holder = connect({"spi"});
    qpc_object_t take = withId("kPacketCreatePDPAssertion", 1);
    qpc_dictionary_set_string(take, "kAssertionName", "maps");
    qpc_object_t taken = holder->sendWithReply(take);
    EXPECT_TRUE(qpc_dictionary_get_bool(taken, "kDidSucceed"));
    drain();
    qpc_object_t held = sendWithReply(withId("kPacketCopyAssertion", 1), {"data-assertion"});
    EXPECT_EQ(strings(qpc_dictionary_get_value(held, "kPacketCopyAssertion")), std::vector<std::string>{"maps"});

    // Closing the holder's connection drops its holding.
    holder->cancel();
    drain();
    qpc_object_t after = sendWithReply(withId("kPacketCopyAssertion", 1), {"data-assertion"});
    EXPECT_TRUE(strings(qpc_dictionary_get_value(after, "kPacketCopyAssertion")).empty());
}

TEST_F(PacketDataHandlersTest, PdpAssertionOutsideTheContextsTakesNothing) {
    qpc_object_t reply = sendWithReply(withId("kPacketCreatePDPAssertion", 2), {"spi"});
    EXPECT_EQ(qpc_dictionary_get_value(reply, "kDidSucceed"), nullptr);
    EXPECT_TRUE(logged("Invalid PDP Context 2 specified"));
}

TEST_F(PacketDataHandlersTest, AssertionsWithoutANameUseTheirDefaultHolderNames) {
    getProductCapabilities().fSupportsTethering = true;
    sendWithReply(request("kPacketCreateHighSpeedCellularDataAssertion"), {"spi"});
    sendWithReply(request("kPacketCreateTetheringAssertion"), {"spi"});
    drain();
    EXPECT_EQ(server().getAssertionHolderNames("high speed cellular data"), std::vector<std::string>{"Unknown client"});
    EXPECT_EQ(server().getAssertionHolderNames("tethering"), std::vector<std::string>{"<unknown>"});
}

TEST_F(PacketDataHandlersTest, VisualVoicemailAssertionIsRefusedWhereNotAllowed) {
    qpc_object_t reply = sendWithReply(request("kPacketCreateVVMAssertion"), {"spi"});
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 45);
    qpc_object_t can = sendWithReply(request("kPacketCanCreateVVMAssertion"), {"spi"});
    ASSERT_NE(qpc_dictionary_get_value(can, "kEnabled"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(can, "kEnabled"));
}

TEST_F(PacketDataHandlersTest, CarrierAnswersFallBackToTheirDefaults) {
    qpc_object_t natt = emptyReply();
    packetdata::nattKeepAliveOverCell(request(), natt);
    EXPECT_EQ(qpc_dictionary_get_int64(natt, "kNATTKeepAliveOverCell"), 110);

    writeCarrierBundle(Value::dictionary({{"NATTKeepAliveIntervalOverCell", Value(int64_t{45})},
                                          {"AllowedServicesTypeMaskOnInternet", Value(int64_t{4})}}));
    qpc_object_t configured = emptyReply();
    packetdata::nattKeepAliveOverCell(request(), configured);
    EXPECT_EQ(qpc_dictionary_get_int64(configured, "kNATTKeepAliveOverCell"), 45);

    qpc_object_t r = request();
    qpc_dictionary_set_int64(r, "kPacketServiceType", 1);
    qpc_object_t overInternet = emptyReply();
    packetdata::dataServiceOverPublicInternet(r, overInternet);
    EXPECT_FALSE(qpc_dictionary_get_bool(overInternet, "kDataServiceOverPublicInternet"));

    setRadioModelMask(0x1000000);
    qpc_object_t gated = emptyReply();
    packetdata::dataServiceOverPublicInternet(r, gated);
    EXPECT_TRUE(qpc_dictionary_get_bool(gated, "kDataServiceOverPublicInternet"));
}

TEST_F(PacketDataHandlersTest, ContextNameNeedsAnId) {
    qpc_object_t none = emptyReply();
    packetdata::contextName(request(), none);
    EXPECT_EQ(qpc_dictionary_get_count(none), 0u);
    EXPECT_TRUE(logged(" Getting PDP Context -1 name not possible returning name is invalid"));

    qpc_object_t named = emptyReply();
    packetdata::contextName(withId("kPacketContextName", 1), named);
    EXPECT_STREQ(qpc_dictionary_get_string(named, "kPacketContextName"), "pdp_ip1");

    service().idByMask = 0;
    qpc_object_t byType = withId("kPacketContextName", 1);
    qpc_dictionary_set_int64(byType, "kPacketServiceType", 1);
    qpc_object_t fromType = emptyReply();
    packetdata::contextName(byType, fromType);
    EXPECT_STREQ(qpc_dictionary_get_string(fromType, "kPacketContextName"), "pdp_ip0");
}

TEST_F(PacketDataHandlersTest, ResetSettingsById) {
    ensurePDPManagers();
    packetdata::resetSettingsById(withId("kPacketResetSettingsByID", 5));
    EXPECT_TRUE(logged("Telvane told to reset the settings for APN"));
    EXPECT_TRUE(service().calls.empty());

    packetdata::resetSettingsById(request());  // no id: as id 0
    EXPECT_EQ(service().calls, (std::vector<std::string>{"handleAPNSettingsChange kSettingsbyId",
                                                          "reInitThrottleTimer kSettingsbyId 0 1",
                                                          "reInitThrottleTimer kSettingsbyId 1 1",
                                                          "deactivateAllContexts 12 0"}));
    service().calls.clear();
    packetdata::resetSettingsById(withId("kPacketResetSettingsByID", -1));
    EXPECT_TRUE(called("reInitThrottleTimer kSettingsbyId -1 1"));
}

TEST_F(PacketDataHandlersTest, DisallowOnACustomerBuildBlocksWithoutStoring) {
    qpc_object_t set = request();
    qpc_dictionary_set_bool(set, "kCellularDataDisallow", true);
    packetdata::setProperty(set);
    EXPECT_EQ(service().calls, (std::vector<std::string>{"setInterfaceAvailability 0 4", "deactivateAllContexts 4 1"}));
    qpc_object_t get = request();
    qpc_dictionary_set_bool(get, "kCellularDataDisallow", true);
    qpc_object_t reply = emptyReply();
    packetdata::getProperty(get, reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kCellularDataDisallow"), 0);
}

TEST_F(InternalBuildPacketDataHandlersTest, DisallowOnAnInternalBuildIsStoredAndAllowingAgainResetsThrottling) {
    qpc_object_t set = request();
    qpc_dictionary_set_bool(set, "kCellularDataDisallow", true);
    packetdata::setProperty(set);
    qpc_object_t reply = emptyReply();
    packetdata::getProperty(set, reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kCellularDataDisallow"), 1);
    service().calls.clear();
    packetdata::setProperty(set);  // unchanged: nothing happens
    EXPECT_TRUE(service().calls.empty());
    qpc_dictionary_set_bool(set, "kCellularDataDisallow", false);
    packetdata::setProperty(set);
    EXPECT_EQ(service().calls, (std::vector<std::string>{"setInterfaceAvailability 1 4",
                                                          "reInitThrottleTimer due to kCellularDataDisallow -1 1"}));
}

TEST_F(PacketDataHandlersTest, DataStatusAnswersAnEmptyListWithoutTheModels) {
    qpc_object_t reply = emptyReply();
    packetdata::getDataStatus(withId("kGetDataStatus", 0), reply);
    qpc_object_t values = qpc_dictionary_get_value_of_type(reply, "kGetDataStatusInfo", QPC_TYPE_ARRAY);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(qpc_array_get_count(values), 0u);
    qpc_object_t missing = emptyReply();
    packetdata::getDataStatus(request(), missing);
    EXPECT_EQ(qpc_dictionary_get_count(missing), 0u);
}

TEST_F(PacketDataHandlersTest, ServiceAvailabilityNamesTheAvailableServiceTypes) {
    service().availability = {true, false};
    qpc_object_t reply = sendWithReply(request("kGetDataServiceAvailability"));
    qpc_object_t dict = qpc_dictionary_get_value_of_type(reply, "kDataServiceAvailability", QPC_TYPE_DICTIONARY);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(strings(qpc_dictionary_get_value(dict, "kFNKRegistrationDataConnectionServices")),
              std::vector<std::string>{"kFNKDataConnectionServiceTypeInternet"});
}

// Nothing registered the kinds (no data service started).
using UnregisteredAssertionsTest = DataHandlerTest;

TEST_F(UnregisteredAssertionsTest, AssertionRequestsAnswerFailureWhenNoKindIsRegistered) {
    getProductCapabilities().fSupportsTethering = true;
    for (const char* name : {"kPacketCreateHighSpeedCellularDataAssertion", "kPacketCreateTetheringAssertion",
                             "kPacketCreateDataActivationPopupAssertion"}) {
        qpc_object_t reply = sendWithReply(request(name), {"spi"});
        EXPECT_EQ(qpc_dictionary_get_value(reply, "kDidSucceed"), nullptr) << name;
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 19) << name;
    }
    qpc_object_t r = request("kPacketCreatePDPAssertion");
    qpc_dictionary_set_int64(r, "kPacketContextIdentifer", 0);
    EXPECT_EQ(qpc_dictionary_get_int64(sendWithReply(r, {"spi"}), "kPosixError"), 19);
}

}  // namespace
}  // namespace datatest
