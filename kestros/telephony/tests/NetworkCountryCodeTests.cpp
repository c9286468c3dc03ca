// The network country code over the telephony daemon's own service, against a scripted service in
// this process that answers as the daemon does: MCCs as three-digit texts (left out when unknown),
// their ISO codes from its country table, the new-serving-network event, refusals.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/NetworkCountryCode.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;
namespace tel = kestros::telephony;

class CountryDaemon {
public:
    CountryDaemon() {
        listener_ = qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr,
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            {
                std::lock_guard l(mutex_);
                peers_.push_back(peer);
            }
            qpc_connection_set_event_handler(peer, [this, peer](qpc_object_t m) { handle(peer, m); });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    ~CountryDaemon() {
        std::vector<qpc_connection_t> peers;
        {
            std::lock_guard l(mutex_);
            peers = peers_;
        }
        for (auto& p : peers) qpc_connection_cancel(p);
        qpc_connection_cancel(listener_);
    }

    // Moves to another network and tells the clients that registered for the event.
    void moveTo(std::optional<std::string> current, std::optional<std::string> last) {
        std::vector<qpc_connection_t> to;
        {
            std::lock_guard l(mutex_);
            mcc = std::move(current);
            lastMcc = std::move(last);
            for (auto& [peer, events] : registered_)
                for (int64_t e : events)
                    if (e == tel::kFNKEventNumberNewServingNetwork) to.push_back(peer);
        }
        for (auto& peer : to) {
            auto m = qpc_dictionary_create();
            qpc_dictionary_set_int64(m, "kEvent", tel::kFNKEventNumberNewServingNetwork);
            qpc_dictionary_set_int64(m, "kNotificationEvent", tel::kFNKEventNumberNewServingNetwork);
            qpc_connection_send_message(peer, m);
        }
    }
    size_t queries() {
        std::lock_guard l(mutex_);
        return queries_;
    }

    std::optional<std::string> mcc = "262";
    std::optional<std::string> lastMcc = "262";
    std::map<std::string, std::string> isoOfMcc = {{"262", "de"}, {"460", "cn"}, {"310", "us"}, {"999", "x1"}};
    bool refuse = false;

private:
    void handle(const qpc_connection_t& peer, const qpc_object_t& m) {
        if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
        const char* r = qpc_dictionary_get_string(m, "kRequest");
        const std::string name = r ? r : "";
        std::lock_guard l(mutex_);
        if (name == "kRegisterNotification") registered_[peer].push_back(qpc_dictionary_get_int64(m, "kEvent"));
        auto reply = qpc_dictionary_create_reply(m);
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
        if (name == "kRegistrationGetProperty") {
            ++queries_;
            if (refuse) {
                qpc_dictionary_set_int64(reply, "kPosixError", 1);
            } else {
                if (qpc_dictionary_get_value(m, "kRegistrationMCC") && mcc)
                    qpc_dictionary_set_string(reply, "kRegistrationMCC", mcc->c_str());
                if (qpc_dictionary_get_value(m, "kRegistrationLastMCC") && lastMcc)
                    qpc_dictionary_set_string(reply, "kRegistrationLastMCC", lastMcc->c_str());
                if (const char* asked = qpc_dictionary_get_string(m, "kRegistrationISOForMCC")) {
                    auto it = isoOfMcc.find(asked);
                    if (it != isoOfMcc.end())
                        qpc_dictionary_set_string(reply, "kRegistrationISOForMCC", it->second.c_str());
                }
            }
        }
        qpc_connection_send_message(peer, reply);
    }

    qpc_connection_t listener_;
    std::mutex mutex_;
    std::vector<qpc_connection_t> peers_;
    std::map<qpc_connection_t, std::vector<int64_t>> registered_;
    size_t queries_ = 0;
};

class NetworkCountryCodeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        tel::FNKNetworkCountryCodeResetForTests();
        token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            tel::kFNKNetworkCountryCodeChangedNotification, nullptr,
            [this](const kestros::notify::Notification&) {
                ++changes;
                heardCurrent.push_back(tel::FNKCopyNetworkCountryCode().value_or("-"));
            });
    }
    void TearDown() override {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
        tel::FNKNetworkCountryCodeResetForTests();
        daemon.reset();
        drain();
        DeviceTest::TearDown();
    }

    std::unique_ptr<CountryDaemon> daemon;
    int changes = 0;
    std::vector<std::string> heardCurrent;  // what an observer reads when told

private:
    kestros::notify::ObserverToken token_;
};

TEST_F(NetworkCountryCodeTest, AnswersTheDaemonsCodesAndNothingWithoutIt) {
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), std::nullopt) << "no daemon";
    EXPECT_EQ(tel::FNKCopyLastKnownNetworkCountryCode(), std::nullopt);

    daemon = std::make_unique<CountryDaemon>();
    struct Case {
        const char* name;
        std::optional<std::string> mcc, lastMcc;
        std::optional<std::string> current, lastKnown;
    };
    const Case cases[] = {
        {"both known", "460", "262", "CN", "DE"},
        {"no serving network", std::nullopt, "310", std::nullopt, "US"},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an MCC the table lacks", "001", "262", std::nullopt, "DE"},
        {"a malformed ISO code", "999", std::nullopt, std::nullopt, std::nullopt},
        {"a malformed MCC", "46", "2620", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        daemon->mcc = c.mcc;
        daemon->lastMcc = c.lastMcc;
        EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), c.current) << c.name;
        EXPECT_EQ(tel::FNKCopyLastKnownNetworkCountryCode(), c.lastKnown) << c.name;
    }

    daemon->refuse = true;
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), std::nullopt) << "a refusal is no answer";
}

TEST_F(NetworkCountryCodeTest, ANewServingNetworkInAnotherCountryIsPostedOnce) {
    daemon = std::make_unique<CountryDaemon>();
    ASSERT_EQ(tel::FNKCopyNetworkCountryCode(), "DE");
    drain();
    EXPECT_EQ(changes, 0) << "the first answer is the starting point";

    daemon->moveTo("262", "262");
    drain();
    EXPECT_EQ(changes, 0) << "a new network in the same country";

    daemon->moveTo("460", "262");
    drain();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(heardCurrent, std::vector<std::string>{"CN"}) << "the observer reads the new code when told";
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), "CN");
    EXPECT_EQ(changes, 1) << "asking again is no change";

    // Out of coverage: only the last known code is left.
    daemon->moveTo(std::nullopt, "460");
    drain();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(tel::FNKCopyLastKnownNetworkCountryCode(), "CN");
}

TEST_F(NetworkCountryCodeTest, AChangeFoundByAQueryIsPostedAndADaemonRestartIsFollowed) {
    daemon = std::make_unique<CountryDaemon>();
    ASSERT_EQ(tel::FNKCopyNetworkCountryCode(), "DE");
    daemon->mcc = "310";  // no event: the next query finds it
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), "US");
    EXPECT_EQ(changes, 1);

    // A daemon that does not answer changes nothing; the restarted one is asked on a new link,
    // which follows its events again.
    daemon.reset();
    drain();
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), std::nullopt);
    EXPECT_EQ(changes, 1);
    daemon = std::make_unique<CountryDaemon>();
    daemon->mcc = "310";
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), "US");
    EXPECT_EQ(changes, 1) << "the same codes from the restarted daemon";
    daemon->lastMcc = "310";
    EXPECT_EQ(tel::FNKCopyLastKnownNetworkCountryCode(), "US");
    EXPECT_EQ(changes, 2) << "a change of the last known code alone";
    daemon->moveTo("460", "310");
    drain();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(heardCurrent.back(), "CN");
}

TEST(NetworkCountryCodeWireTest, OnlyWellFormedCodesAreAnswers) {
    struct Case {
        Value value;
        std::optional<std::string> mcc, iso;
    };
    const Case cases[] = {
        {Value("310"), "310", std::nullopt},
        {Value("cn"), std::nullopt, "CN"},
        {Value("Us"), std::nullopt, "US"},
        {Value("c1"), std::nullopt, std::nullopt},
        {Value("3a0"), std::nullopt, std::nullopt},
        {Value(""), std::nullopt, std::nullopt},
        {Value(int64_t{310}), std::nullopt, std::nullopt},
        {Value("\xc3\xa9x"), std::nullopt, std::nullopt},
        {Value(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tel::FNKMobileCountryCodeFromWire(c.value), c.mcc) << c.value.description();
        EXPECT_EQ(tel::FNKIsoCountryCodeFromWire(c.value), c.iso) << c.value.description();
    }
}

}  // namespace
