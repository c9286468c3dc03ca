// The shell's UI-trigger relay as the paired phone uses it: the test's root is the watch on a
// device hub, the real shell runs on it, and the phone (and a stranger of the same account) join
// the hub from this process and send the relay's protocol-buffer requests.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/ProtobufCodec.h"
#include "kestros/lks/Service.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
constexpr const char* kRelay = "com.quillon.private.alvorn.whirlex.uitrigger";

struct ListResponse {
    std::vector<std::string> names, usages;
};
struct TriggerResponse {
    bool success = true;
    std::optional<std::string> error;
};

class UITriggerRelayProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        hubName_ = "uitrigger-" + UUID::createString();
        auto h = lks::FabricHub::listen(hubName_);
        ASSERT_TRUE(h) << h.error().description();
        hub_ = std::move(*h);
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                     plist::Value::dictionary({{"DeviceName", plist::Value("Wrist")},
                                                               {"ModelIdentifier", plist::Value("Wrist3,1")},
                                                               {"Account", plist::Value("acct")},
                                                               {"IsDefaultPairedDevice", plist::Value(true)},
                                                               {"Fabric", plist::Value(hubName_)}}),
                                     plist::Format::Xml));
    }
    void TearDown() override {
        phone_.reset();
        stranger_.reset();
        if (phoneEndpoint_) phoneEndpoint_->detach();
        if (strangerEndpoint_) strangerEndpoint_->detach();
        harness_.reset();
        if (hub_) hub_->stop();
        hub_.reset();
        ShellProcessTest::TearDown();
    }
    void internalInstall() {
        fs::create_directories(root() / "System/Library/Kestros");
        ASSERT_TRUE(plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                     plist::Value::dictionary({{"InternalBuild", plist::Value(true)},
                                                               {"quillon-internal-install", plist::Value(true)}}),
                                     plist::Format::Xml));
    }
    // The phone (the watch's default paired device) and a second device of the account.
    void joinDevices() {
        auto p = lks::Endpoint::connect({"PHONE-UT", "Phone", "Phone14,2", "acct", true}, hubName_);
        ASSERT_TRUE(p) << p.error().description();
        phoneEndpoint_ = *p;
        phone_ = lks::Service::create(kRelay, phoneEndpoint_);
        auto s = lks::Endpoint::connect({"TABLET-UT", "Tablet", "Tablet8,1", "acct", false}, hubName_);
        ASSERT_TRUE(s) << s.error().description();
        strangerEndpoint_ = *s;
        stranger_ = lks::Service::create(kRelay, strangerEndpoint_);
    }
    std::string watchDestination(const lks::ServicePtr& from) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            for (auto& d : from->devices())
                if (d.name() == "Wrist")
                    if (auto id = lks::LKSCopyIDForDevice(d)) return *id;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
        }
        return {};
    }
    bool send(const lks::ServicePtr& from, uint16_t type, const plist::Bytes& payload) {
        from->endpoint()->clearReceived();
        std::string to = watchDestination(from);
        if (to.empty()) return false;
        std::string identifier;
        std::optional<Error> error;
        return from->sendProtobuf(lks::Protobuf(payload, type, false), {to}, 300, plist::Value::dictionary({}),
                                  &identifier, &error);
    }
    static std::optional<plist::Bytes> response(const lks::ServicePtr& to, uint16_t type) {
        for (auto& e : to->endpoint()->received())
            if (e.service == kRelay && e.kind == lks::PayloadKind::Protobuf && e.isResponse &&
                e.protobufType == type && e.payload.isData())
                return e.payload.dataValue();
        return std::nullopt;
    }
    // Sends one request and waits for the response of the same type.
    std::optional<plist::Bytes> ask(const lks::ServicePtr& from, uint16_t type, const plist::Bytes& payload) {
        if (!send(from, type, payload)) return std::nullopt;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (auto r = response(from, type)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
        }
        return std::nullopt;
    }
    // Sends a request the shell must refuse: it says so, and nothing comes back.
    void expectRefused(const lks::ServicePtr& from, uint16_t type, const plist::Bytes& payload) {
        ASSERT_TRUE(send(from, type, payload));
        ASSERT_TRUE(harness_->waitForOutput(kLabel, "UI trigger request from")) << output();
        EXPECT_FALSE(response(from, type));
    }
    static plist::Bytes triggerRequest(const std::string& name, int32_t reason) {
        pb::Writer w;
        w.writeString(1, name);
        w.writeInt32(3, reason);
        return w.take();
    }
    static ListResponse decodeList(const plist::Bytes& bytes) {
        ListResponse out;
        pb::Reader r(bytes);
        uint32_t field;
        uint8_t wire;
        while (r.hasMoreData() && r.readKey(field, wire)) {
            if (wire != pb::kWireLengthDelimited) {
                r.skip(field, wire);
                continue;
            }
            auto s = r.readLengthDelimited();
            (field == 1 ? out.names : out.usages).emplace_back(s.begin(), s.end());
        }
        return out;
    }
    static TriggerResponse decodeTrigger(const plist::Bytes& bytes) {
        TriggerResponse out;
        out.success = false;
        pb::Reader r(bytes);
        uint32_t field;
        uint8_t wire;
        while (r.hasMoreData() && r.readKey(field, wire)) {
            if (field == 1 && wire == pb::kWireVarint) out.success = r.readVarint() != 0;
            else if (field == 2 && wire == pb::kWireLengthDelimited) {
                auto s = r.readLengthDelimited();
                out.error = std::string(s.begin(), s.end());
            } else r.skip(field, wire);
        }
        return out;
    }

    std::string hubName_;
    std::unique_ptr<lks::FabricHub> hub_;
    lks::EndpointPtr phoneEndpoint_, strangerEndpoint_;
    lks::ServicePtr phone_, stranger_;
};

TEST_F(UITriggerRelayProcessTest, ThePairedPhoneListsAndFiresTriggersOfAnInternalInstall) {
    internalInstall();
    startShell();
    joinDevices();

    auto list = ask(phone_, 1, {});
    ASSERT_TRUE(list) << output();
    auto providers = decodeList(*list);
    ASSERT_EQ(providers.names.size(), providers.usages.size());
    auto generic = std::find(providers.names.begin(), providers.names.end(), "com.quillon.whirlex.genericAlert");
    ASSERT_NE(generic, providers.names.end());
    EXPECT_TRUE(providers.usages[size_t(generic - providers.names.begin())].empty()) << "registered without usage";
    auto sample = std::find(providers.names.begin(), providers.names.end(), "com.quillon.whirlex.samplealert");
    ASSERT_NE(sample, providers.names.end());
    EXPECT_EQ(providers.usages[size_t(sample - providers.names.begin())], "whirlexuitrigger com.quillon.whirlex.samplealert");

    struct Case {
        const char* what;
        plist::Bytes payload;
        bool success;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"a registered trigger", triggerRequest("com.quillon.whirlex.genericAlert", 0), true, std::nullopt},
        {"an unknown trigger", triggerRequest("com.quillon.whirlex.none", 0), false, "UI Provider not found"},
        {"a request that does not decode", {0x0a, 0x7f, 0x41}, false, "UI Provider not found"},
    };
    for (const auto& c : cases) {
        auto reply = ask(phone_, 2, c.payload);
        ASSERT_TRUE(reply) << c.what << "\n" << output();
        auto r = decodeTrigger(*reply);
        EXPECT_EQ(r.success, c.success) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    const std::string out = output();
    EXPECT_NE(out.find("Whirlex: lksUIProviders LKS call received"), std::string::npos) << out;
    EXPECT_NE(out.find("Whirlex: lksRequestUITrigger call received"), std::string::npos) << out;
    EXPECT_NE(out.find("LKS Response Sent"), std::string::npos) << out;

    // Another device of the account is not the paired phone: it gets no answer.
    expectRefused(stranger_, 1, {});
}

TEST_F(UITriggerRelayProcessTest, ACustomerInstallAnswersThePhoneNothing) {
    startShell();
    joinDevices();
    expectRefused(phone_, 2, triggerRequest("com.quillon.whirlex.genericAlert", 0));
}

}  // namespace
