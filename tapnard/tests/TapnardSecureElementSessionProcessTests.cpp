// tapnard under the launcher with this test program as a management client of the simulated
// secure element: a client without the administration entitlement gets no secure element session;
// with it, a three-command remote administration script whose second command fails comes back
// with the answers gathered up to the failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "TapnardProcessFixture.h"

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace tapnard::process_test;
using tapnard::NFErrorOrNone;
using tapnard::NFHardwareManagerInterface;
using S = tapnard::NFSecureElementSessionInterface;

struct Queued {
    std::optional<uint64_t> session;
    NFErrorOrNone error;
    bool connectionFailed = false;
};

struct ScriptReply {
    std::optional<Value> result;
    uint32_t status = 0;
    NFErrorOrNone error;
};

class Listener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        started.set(std::to_string(callback) + (error ? " error" : ""));
    }
    Awaited<std::string> started;
};

class TapnardSecureElementSessionTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        // The secure element runs its operating system and answers the script's three commands.
        kestros::plist::Dictionary scenario(kestros::nfc::defaultDriverScenario());
        kestros::plist::Dictionary element(*scenario.freeze().get("secureElement"));
        element.set("OSMode", Value(int64_t(2)));
        element.set("migrationState", Value(int64_t(1)));
        scenario.set("secureElement", std::move(element).freeze());
        auto rule = [](const char* request, const char* response) {
            return Value::dictionary({{"request", request}, {"responses", Value::array({Value(response)})}});
        };
        std::vector<Value> rules(scenario.freeze().get("rules")->elements().begin(),
                                 scenario.freeze().get("rules")->elements().end());
        rules.push_back(rule("80CA00FE00", "0102 9000"));
        rules.push_back(rule("80E60C0000", "6A82"));
        rules.push_back(rule("80E8000000", "9000"));
        scenario.set("rules", Value::array(rules));
        auto path = kestros::root::path(kestros::nfc::kDriverScenarioPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, scenario, kestros::plist::Format::Xml).ok());
        startTapnard();
    }
    static q::ObjectConnection::Ptr connect(const std::shared_ptr<Listener>& listener) {
        return connectToHardwareManager(listener);
    }
    static Queued queue(const q::ObjectConnection::Ptr& c) {
        Awaited<Queued> answer;
        c->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>([&answer](const kestros::Error&) {
             answer.set(Queued{std::nullopt, std::nullopt, true});
         }).call<&NFHardwareManagerInterface::queueSecureElementSession>(
            uint64_t(5), [&answer](std::optional<uint64_t> session, bool, NFErrorOrNone error) {
                answer.set(Queued{session, std::move(error), false});
            });
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(Queued{std::nullopt, std::nullopt, true});
    }
};

TEST_F(TapnardSecureElementSessionTest, OnlyAnAdministrationClientRunsAScript) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    {
        auto listener = std::make_shared<Listener>();
        auto plain = connect(listener);
        ASSERT_TRUE(plain);
        auto refused = queue(plain);
        ASSERT_FALSE(refused.connectionFailed) << harness.output(kLabel);
        EXPECT_FALSE(refused.session);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code(), tapnard::kNFResultSecurityViolation);
        plain->invalidate();
    }
    EXPECT_TRUE(harness.waitForOutput(kLabel, "missing entitlement: com.quillon.tapnard.se-admin"))
        << harness.output(kLabel);

    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary(
        {{tapnard::kNFHardwareManagerEntitlement, Value(true)}, {tapnard::kNFSecureElementAdminEntitlement, Value(true)}})));
    auto listener = std::make_shared<Listener>();
    auto admin = connect(listener);
    ASSERT_TRUE(admin);
    auto queued = queue(admin);
    ASSERT_TRUE(queued.session) << harness.output(kLabel);
    ASSERT_TRUE(listener->started.wait());
    EXPECT_EQ(*listener->started.value, "5");

    auto command = [](const char* data, const char* name) {
        return Value::dictionary({{"kData", data}, {"kMessageName", name}, {"kMessageId", name}});
    };
    Awaited<ScriptReply> reply;
    admin->remoteObjectProxy<NFHardwareManagerInterface>().call<&S::execRemoteAdminScript>(
        *queued.session,
        Value::dictionary({{"kBatchId", "batch-204"},
                           {"kTaskId", "task-9"},
                           {"kCommands", Value::array({command("80CA00FE00", "GET"), command("80E60C0000", "INSTALL"),
                                                       command("80E8000000", "LOAD")})}}),
        [&reply](std::optional<Value> result, uint32_t status, NFErrorOrNone error) {
            reply.set(ScriptReply{std::move(result), status, std::move(error)});
        });
    ASSERT_TRUE(reply.wait()) << harness.output(kLabel);
    const ScriptReply& r = *reply.value;
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), tapnard::kNFResultCommandError);
    EXPECT_EQ(r.status, 0x6A82u);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->getBool("incompletedExecution"), true);
    EXPECT_EQ(r.result->getString("kTaskId"), "task-9");
    const Value* responses = r.result->get("kCommandsResponse");
    ASSERT_TRUE(responses);
    ASSERT_EQ(responses->size(), 2u);
    EXPECT_EQ(responses->elements()[0].getString("kMessageName"), "GET_RESP");
    EXPECT_EQ(responses->elements()[1].getString("kData"), "6A82");
    EXPECT_TRUE(harness.waitForOutput(kLabel, "R-APDU Error: 0x6a82")) << harness.output(kLabel);

    admin->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
}

}  // namespace
