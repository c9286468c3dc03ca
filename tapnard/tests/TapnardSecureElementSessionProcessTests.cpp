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

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;
using tapnard::NFErrorOrNone;
using tapnard::NFHardwareManagerInterface;
using S = tapnard::NFSecureElementSessionInterface;

constexpr const char* kLabel = "com.quillon.tapnard";
constexpr const char* kJobTemplate = "tapnard/jobs/com.quillon.tapnard.plist";

// Waits, within the harness's bound, for one answer of type T.
template <class T>
struct Awaited {
    std::mutex m;
    std::condition_variable changed;
    std::optional<T> value;

    void set(T v) {
        std::lock_guard l(m);
        value = std::move(v);
        changed.notify_all();
    }
    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, ProcessHarness::kWait, [&] { return value.has_value(); });
    }
};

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

class TapnardSecureElementSessionTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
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
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- tapnard ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        ThreadedDeviceTest::TearDown();
    }
    q::ObjectConnection::Ptr connect(const std::shared_ptr<Listener>& listener) {
        auto c = q::ObjectConnection::toService(tapnard::kNFHardwareManagerServiceName);
        if (!c) return c;
        c->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        c->setExportedInterface(tapnard::NFHardwareManagerCallbacksInterface());
        c->setExportedObject<tapnard::NFHardwareManagerCallbacks>(listener);
        c->resume();
        return c;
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
    ProcessHarness harness;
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
