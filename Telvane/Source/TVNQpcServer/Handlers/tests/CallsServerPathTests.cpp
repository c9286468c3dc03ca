// A few requests of each unit through the running server: registration, entitlement gates and
// the per-message "spi" test.
#include "QRM/Modules/CallModule/CallController.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace {

using namespace kestros::qpc;

// Lists one call that has a number and a name, so a reply without them shows that the server left
// them out.
class ListedCalls : public CallController {
public:
    std::vector<CurrentCallInfo> copyCurrentCallInfos() override {
        CurrentCallInfo info;
        // The uuid must hold a value before fill() can reach into it, hence the assignment first.
        info.uuid = CallUuid{};
        info.uuid->fill(1);
        info.number = "5551234";
        info.name = "Ann";
        return {info};
    }
};

class CallsServerPathTest : public telvane::testing::QpcServerTest {
protected:
    void SetUp() override {
        QpcServerTest::SetUp();
        setRadioModelMask(0x1040200);
        setSharedCallController(std::make_shared<ListedCalls>());
    }
    // The controller and the model mask are set through free functions and outlive the fixture
    // object, so they are reset here, before the server's own teardown, to keep them out of later
    // tests.
    void TearDown() override {
        setSharedCallController(nullptr);
        clearRadioModelMask();
        QpcServerTest::TearDown();
    }
    static qpc_object_t named(const char* name) {
        auto r = qpc_dictionary_create();
        qpc_dictionary_set_string(r, "kRequest", name);
        return r;
    }
};

TEST_F(CallsServerPathTest, RequestsNeedTheirEntitlement) {
    struct Case {
        const char* request;
        std::vector<std::string> entitlements;
        int64_t posixError;
    };
    // 13 marks a request stopped at the gate. One entitlement does not imply another: phone opens
    // dialling but not the voice mute, registration property or carrier bundle requests.
    // kRegistrationDataMode needs none. 0 shows only that the gate was passed, as kCallModelDial
    // is sent here without a number.
    const Case cases[] = {
        {"kCallModelDial", {}, 13},
        {"kCallModelDial", {"phone"}, 0},
        {"kCallModelSetPropertySync", {"phone"}, 13},
        {"kCallModelSetPropertySync", {"voice"}, 0},
        {"kAudioGetVoiceMute", {"phone"}, 13},
        {"kAudioGetVoiceMute", {"spi"}, 0},
        {"kRegistrationGetProperty", {"phone"}, 13},
        {"kRegistrationDataMode", {}, 0},
        {"kCarrierBundleGetAttachAPNSettings", {"phone"}, 13},
        {"kCarrierBundleGetAttachAPNSettings", {"spi"}, 0},
    };
    for (const auto& c : cases) {
        auto reply = sendWithReply(named(c.request), c.entitlements);
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << c.request;
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), c.posixError) << c.request;
        EXPECT_EQ(qpc_dictionary_get_string(reply, "error"), nullptr) << c.request;
    }
}

TEST_F(CallsServerPathTest, CallRecordsCarryTheNumberOnlyForSpiClients) {
    for (bool spi : {false, true}) {
        auto request = named("kCallModelGetAllCallInfo");
        auto reply = sendWithReply(request, spi ? std::vector<std::string>{"spi"} : std::vector<std::string>{});
        auto calls = qpc_dictionary_get_array(reply, "kCallArray");
        // The call is listed in both rounds and only its fields differ. A wrong count stops the
        // test before record 0 is read.
        ASSERT_EQ(qpc_array_get_count(calls), 1u);
        auto record = qpc_array_get_value(calls, 0);
        EXPECT_EQ(qpc_dictionary_get_string(record, "kPhoneNumber") != nullptr, spi);
        EXPECT_EQ(qpc_dictionary_get_string(record, "kCallName") != nullptr, spi);
    }
}

TEST_F(CallsServerPathTest, RegistrationAnswersEmptyWithoutRegistrationModel) {
    auto request = named("kRegistrationGetProperty");
    qpc_dictionary_set_bool(request, "kRegistrationStatus", true);
    // spi gets this past the gate, so the empty reply comes from the handler; a refusal would
    // carry kPosixError.
    auto reply = sendWithReply(request, {"spi"});
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
}

}  // namespace
