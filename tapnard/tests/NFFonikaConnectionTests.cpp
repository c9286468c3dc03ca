#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "NFDriverWrapperTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/NetworkCountryCode.h"

using namespace tapnard;
using namespace tapnard::testsupport;

namespace {

using CountryTrackerTest = DriverWrapperTest;

std::optional<uint64_t> storedCode() {
    auto v = kestros::prefs::copyAppValue(kNFLastKnownCountryCodeKey);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asUInt64();
}

TEST_F(CountryTrackerTest, FollowsTheNetworkCountryAndStoresEachChange) {
    struct Step {
        std::optional<std::string> current, lastKnown;
        uint32_t value;
        std::optional<uint64_t> stored;
        const char* line;
    };
    const Step steps[] = {
        {"cn", std::nullopt, 460, 460, "CountryCode is \"cn\", ISO CountryCode is 460"},
        {"Cn", std::nullopt, 460, 460, "CountryCode is \"Cn\", ISO CountryCode is 460"},
        {"US", std::nullopt, 0, 0, "CountryCode is \"US\", ISO CountryCode is 0"},
        {std::nullopt, std::nullopt, 0, 0, "CountryCode is NULL"},  // nothing known changes nothing
        {std::nullopt, "CN", 460, 460, "CountryCode is \"CN\", ISO CountryCode is 460"},
        {std::nullopt, std::nullopt, 460, 460, "CountryCode is NULL"},
        {"CNX", std::nullopt, 0, 0, "CountryCode is \"CNX\", ISO CountryCode is 0"},
    };
    setCountry(std::nullopt);
    auto tracker = NFFonikaConnection::init();
    EXPECT_EQ(storedCode(), std::nullopt);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        setCountry(s.current, s.lastKnown);
        postCountryChanged();
        EXPECT_EQ(tracker->lastKnownCountryCode(), s.value);
        EXPECT_EQ(storedCode(), s.stored);
        EXPECT_TRUE(logs().contains(s.line));
    }
    EXPECT_TRUE(tracker->openConnection());
    EXPECT_EQ(tracker->isInReset(), 0u);
}

TEST_F(CountryTrackerTest, StartsFromTheStoredValueWhileTheNetworkIsUnknown) {
    kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey,
                                kestros::plist::Value::unsignedNumber(460, kestros::plist::NumberKind::UInt));
    setCountry(std::nullopt);
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 460u);
    setCountry("DE");
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 0u);
    EXPECT_EQ(storedCode(), 0u);

    kestros::prefs::setAppValue(kNFLastKnownCountryCodeKey, kestros::plist::Value("460"));
    setCountry(std::nullopt);
    EXPECT_EQ(NFFonikaConnection::init()->lastKnownCountryCode(), 0u) << "only a number is taken";
}

TEST_F(CountryTrackerTest, StopsFollowingTheNotificationWhenGone) {
    setCountry("US");
    auto tracker = NFFonikaConnection::init();
    const size_t observers = kestros::notify::NotificationCenter::defaultCenter().observerCount();
    tracker.reset();
    EXPECT_EQ(kestros::notify::NotificationCenter::defaultCenter().observerCount(), observers - 1);
    setCountry("CN");
    postCountryChanged();
    EXPECT_EQ(storedCode(), std::nullopt) << "US was never a change from 0";
}

// The telephony daemon's registration service as this daemon meets it: the serving network's and
// the last network's country numbers and their ISO codes, or, for a client whose entitlements do
// not list "spi" in the daemon's fine-grained array, the refusal it answers every registration
// query with.
class ScriptedTelephonyDaemon {
public:
    ScriptedTelephonyDaemon() {
        listener_ = kestros::qpc::qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr,
                                                                     kestros::qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        kestros::qpc::qpc_connection_set_event_handler(listener_, [this](kestros::qpc::qpc_object_t peer) {
            if (kestros::qpc::qpc_get_type(peer) != kestros::qpc::QPC_TYPE_CONNECTION) return;
            {
                std::lock_guard l(mutex_);
                peers_.push_back(peer);
            }
            kestros::qpc::qpc_connection_set_event_handler(peer, [this, peer](kestros::qpc::qpc_object_t m) {
                handle(peer, m);
            });
            kestros::qpc::qpc_connection_resume(peer);
        });
        kestros::qpc::qpc_connection_resume(listener_);
    }
    ~ScriptedTelephonyDaemon() {
        std::vector<kestros::qpc::qpc_connection_t> peers;
        {
            std::lock_guard l(mutex_);
            peers = peers_;
        }
        for (auto& p : peers) kestros::qpc::qpc_connection_cancel(p);
        kestros::qpc::qpc_connection_cancel(listener_);
    }
    void set(std::optional<std::string> serving) {
        std::lock_guard l(mutex_);
        mcc_ = std::move(serving);
    }

private:
    static bool entitled(const kestros::qpc::qpc_connection_t& peer) {
        using namespace kestros::qpc;
        qpc_object_t names = qpc_connection_copy_entitlement_value(peer, "com.quillon.Telvane.fine-grained");
        if (qpc_get_type(names) != QPC_TYPE_ARRAY) return false;
        for (size_t i = 0; i < qpc_array_get_count(names); ++i) {
            const char* name = qpc_string_get_string_ptr(qpc_array_get_value(names, i));
            if (name && std::string(name) == "spi") return true;
        }
        return false;
    }

    void handle(const kestros::qpc::qpc_connection_t& peer, const kestros::qpc::qpc_object_t& m) {
        using namespace kestros::qpc;
        if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
        auto reply = qpc_dictionary_create_reply(m);
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
        const char* r = qpc_dictionary_get_string(m, "kRequest");
        std::lock_guard l(mutex_);
        if (r && std::string(r) == "kRegistrationGetProperty") {
            if (!entitled(peer)) {
                qpc_dictionary_set_int64(reply, "kPosixError", 13);
            } else {
                if (qpc_dictionary_get_value(m, "kRegistrationMCC") && mcc_)
                    qpc_dictionary_set_string(reply, "kRegistrationMCC", mcc_->c_str());
                if (const char* asked = qpc_dictionary_get_string(m, "kRegistrationISOForMCC")) {
                    const std::map<std::string, std::string> iso = {{"460", "cn"}, {"262", "de"}};
                    if (auto it = iso.find(asked); it != iso.end())
                        qpc_dictionary_set_string(reply, "kRegistrationISOForMCC", it->second.c_str());
                }
            }
        }
        qpc_connection_send_message(peer, reply);
    }

    kestros::qpc::qpc_connection_t listener_;
    std::mutex mutex_;
    std::vector<kestros::qpc::qpc_connection_t> peers_;
    std::optional<std::string> mcc_;
};

// What this daemon's program is entitled to on the device, as root install gives it.
kestros::plist::Value declaredEntitlements() {
    auto declared = kestros::plist::readFile(std::filesystem::path(TAPNARD_SOURCE_DIR) / "tapnard.entitlements.plist");
    return declared && declared->isDictionary() ? *declared : kestros::plist::Value::dictionary({});
}

class TelephonyCountryTrackerTest : public DriverWrapperTest {
protected:
    void SetUp() override {
        DriverWrapperTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        kestros::telephony::FNKNetworkCountryCodeResetForTests();
        NFSetCountryCodeSourceForTests(std::nullopt);  // the platform's telephony client
        daemon = std::make_unique<ScriptedTelephonyDaemon>();
    }
    void TearDown() override {
        kestros::telephony::FNKNetworkCountryCodeResetForTests();
        daemon.reset();
        DriverWrapperTest::TearDown();
    }
    void changed() {
        kestros::notify::NotificationCenter::defaultCenter().post(kestros::telephony::kFNKNetworkCountryCodeChangedNotification);
    }
    // The next connection to the telephony daemon comes from a process with these entitlements.
    void connectAs(kestros::plist::Value entitlements) {
        kestros::telephony::FNKNetworkCountryCodeResetForTests();
        auto identity = kestros::qpc::testing::selfIdentity();
        identity.entitlements = std::move(entitlements);
        kestros::qpc::testing::setNextClientIdentity(std::move(identity));
    }
    std::unique_ptr<ScriptedTelephonyDaemon> daemon;
};

TEST_F(TelephonyCountryTrackerTest, ARefusedCountryQueryIsNoCountryAndKeepsWhatWasKnown) {
    daemon->set("460");
    connectAs(declaredEntitlements());
    auto tracker = NFFonikaConnection::init();
    EXPECT_EQ(tracker->lastKnownCountryCode(), 460u);
    EXPECT_EQ(storedCode(), 460u);
    EXPECT_TRUE(logs().contains("CountryCode is \"CN\", ISO CountryCode is 460"));

    // A client without the entitlement is refused: no country is known, so nothing changes.
    daemon->set("262");
    connectAs(kestros::plist::Value::dictionary({}));
    logs().clear();
    changed();
    EXPECT_TRUE(logs().contains("refused the country-code query (13)"));
    EXPECT_TRUE(logs().contains("CountryCode is NULL"));
    EXPECT_FALSE(logs().contains("ISO CountryCode is"));
    EXPECT_EQ(tracker->lastKnownCountryCode(), 460u);
    EXPECT_EQ(storedCode(), 460u);

    // A tracker that starts while refused takes the stored value.
    tracker.reset();
    auto restarted = NFFonikaConnection::init();
    EXPECT_EQ(restarted->lastKnownCountryCode(), 460u);

    // Answered again: the new network counts.
    connectAs(declaredEntitlements());
    logs().clear();
    changed();
    EXPECT_TRUE(logs().contains("CountryCode is \"DE\", ISO CountryCode is 0"));
    EXPECT_EQ(restarted->lastKnownCountryCode(), 0u);
    EXPECT_EQ(storedCode(), 0u);
}

}  // namespace
