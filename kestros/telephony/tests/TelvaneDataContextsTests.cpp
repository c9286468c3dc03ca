// The data-context calls over the telephony daemon's own service, against a scripted service in
// this process that speaks the daemon's wire forms: request names, service masks, status words,
// numbered events and refusals.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/telephony/TelvaneDataContexts.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;
namespace tel = kestros::telephony;

constexpr uint64_t kInternetBit = 1u << 0;
constexpr uint64_t kMmsBit = 1u << 2;

Value words(std::vector<int64_t> w) {
    std::vector<Value> v;
    for (int64_t x : w) v.emplace_back(x);
    return Value::array(v);
}

// The daemon's service as far as the data contexts use it. Replies are made from the script; a
// request named in refuse gets "kPosixError" 13 as a missing entitlement does.
class WireDaemon {
public:
    WireDaemon() {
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
    ~WireDaemon() {
        for (auto& p : peers()) qpc_connection_cancel(p);
        qpc_connection_cancel(listener_);
    }

    // Sends an event to every client that registered for its number.
    void post(int64_t event, const Value& details) {
        std::vector<qpc_connection_t> to;
        {
            std::lock_guard l(mutex_);
            for (auto& [peer, events] : registered_) {
                for (int64_t e : events) {
                    if (e == event) to.push_back(peer);
                }
            }
        }
        for (auto& peer : to) {
            auto m = qpc_dictionary_create();
            qpc_dictionary_set_int64(m, "kEvent", event);
            qpc_dictionary_set_int64(m, "kNotificationEvent", event);
            if (!details.isNull()) qpc_dictionary_set_value(m, "kNotificationDict", fromPlist(details));
            qpc_connection_send_message(peer, m);
        }
    }
    std::vector<qpc_connection_t> peers() {
        std::lock_guard l(mutex_);
        return peers_;
    }
    std::vector<int64_t> registeredEvents() {
        std::lock_guard l(mutex_);
        std::vector<int64_t> all;
        for (auto& [peer, events] : registered_) all.insert(all.end(), events.begin(), events.end());
        return all;
    }
    std::vector<Value> requests() {
        std::lock_guard l(mutex_);
        return requests_;
    }

    // Script.
    int64_t contextCount = 2;
    std::vector<std::string> contextNames = {"pdp_ip0", "pdp_ip1"};
    std::map<uint64_t, int64_t> contextOfMask = {{kInternetBit, 0}};
    std::map<int64_t, std::vector<int64_t>> status = {{0, {0, 2, 1, 7, 1, kInternetBit | kMmsBit, 7, 1, 0}}};
    uint64_t offered = kInternetBit;
    bool attached = true;
    bool home = false;
    int64_t registration = 5;
    std::vector<std::string> refuse;

private:
    void handle(const qpc_connection_t& peer, const qpc_object_t& m) {
        if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
        const char* r = qpc_dictionary_get_string(m, "kRequest");
        const std::string name = r ? r : "";
        {
            std::lock_guard l(mutex_);
            auto asValue = toPlist(m);
            if (asValue.ok()) requests_.push_back(asValue.value());
            if (name == "kRegisterNotification") registered_[peer].push_back(qpc_dictionary_get_int64(m, "kEvent"));
        }
        auto reply = qpc_dictionary_create_reply(m);
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return;
        if (std::find(refuse.begin(), refuse.end(), name) != refuse.end()) {
            qpc_dictionary_set_int64(reply, "kPosixError", 13);
        } else if (name == "kGetDataServiceAvailability") {
            auto services = qpc_array_create();
            for (const auto& s : tel::FNKServiceTypesFromMask(offered)) qpc_array_append_value(services, qpc_string_create(s.c_str()));
            auto d = qpc_dictionary_create();
            qpc_dictionary_set_value(d, "kFNKRegistrationDataConnectionServices", services);
            qpc_dictionary_set_value(reply, "kDataServiceAvailability", d);
        } else if (name == "kPacketGetProperty" && qpc_dictionary_get_value(m, "kPacketContextCount")) {
            qpc_dictionary_set_int64(reply, "kPacketContextCount", contextCount);
        } else if (name == "kRegistrationGetProperty") {
            if (qpc_dictionary_get_value(m, "kRegistrationIsDataAttached"))
                qpc_dictionary_set_bool(reply, "kRegistrationIsDataAttached", attached);
            if (qpc_dictionary_get_value(m, "kRegistrationIsInHomeCountry"))
                qpc_dictionary_set_bool(reply, "kRegistrationIsInHomeCountry", home);
            if (qpc_dictionary_get_value(m, "kRegistrationStatus"))
                qpc_dictionary_set_int64(reply, "kRegistrationStatus", registration);
        } else if (name == "kPacketContextName") {
            int64_t id = qpc_dictionary_get_value(m, "kPacketServiceType")
                             ? (contextOfMask.count(qpc_dictionary_get_int64(m, "kPacketServiceType"))
                                    ? contextOfMask[qpc_dictionary_get_int64(m, "kPacketServiceType")]
                                    : -1)
                             : qpc_dictionary_get_int64(m, "kPacketContextIdentifer");
            if (id >= 0 && id < int64_t(contextNames.size()))
                qpc_dictionary_set_string(reply, "kPacketContextName", contextNames[size_t(id)].c_str());
        } else if (name == "kGetDataStatus") {
            auto values = qpc_array_create();
            for (int64_t w : status[qpc_dictionary_get_int64(m, "kPacketContextIdentifer")])
                qpc_array_append_value(values, qpc_int64_create(w));
            qpc_dictionary_set_value(reply, "kGetDataStatusInfo", values);
        }
        qpc_connection_send_message(peer, reply);
    }

    qpc_connection_t listener_;
    std::mutex mutex_;
    std::vector<qpc_connection_t> peers_;
    std::map<qpc_connection_t, std::vector<int64_t>> registered_;
    std::vector<Value> requests_;
};

TEST(TelvaneWireFormsTest, StatusWordsMasksAndEventsTranslate) {
    EXPECT_EQ(tel::FNKServiceTypeMask(tel::kFNKDataConnectionServiceTypeInternet), kInternetBit);
    EXPECT_EQ(tel::FNKServiceTypeMask(tel::kFNKDataConnectionServiceTypeMMS), kMmsBit);
    EXPECT_EQ(tel::FNKServiceTypeMask("kFNKDataConnectionServiceTypeNothing"), std::nullopt);
    EXPECT_EQ(tel::FNKServiceTypesFromMask(kInternetBit | kMmsBit | (uint64_t{1} << 40)),
              (std::vector<std::string>{tel::kFNKDataConnectionServiceTypeInternet, tel::kFNKDataConnectionServiceTypeMMS}))
        << "bits past the table name nothing";
    EXPECT_STREQ(tel::FNKDataServiceTypeName(0), tel::kFNKDataConnectionServiceTypeInternet);
    EXPECT_EQ(tel::FNKDataServiceTypeName(tel::kFNKDataServiceTypeCount), nullptr);

    Value up = tel::FNKDataStatusFromWords(words({1, 2, 1, 7, 1, int64_t(kMmsBit), 7, 1, 0}));
    EXPECT_EQ(up.getInt(tel::kFNKRegistrationDataContextID), 1);
    EXPECT_EQ(up.getBool(tel::kFNKRegistrationDataActive), true);
    ASSERT_TRUE(up.getArray(tel::kFNKRegistrationDataConnectionServices));
    EXPECT_EQ(up.getArray(tel::kFNKRegistrationDataConnectionServices)->getString(0),
              tel::kFNKDataConnectionServiceTypeMMS);
    EXPECT_EQ(tel::FNKDataStatusFromWords(words({1, 0, 1, 7, 1, 0})).getBool(tel::kFNKRegistrationDataActive), false);
    for (const Value& bad : {words({1, 2, 1}), Value::array({Value(int64_t{1}), Value("x"), Value(int64_t{0}),
                                                             Value(int64_t{0}), Value(int64_t{0}), Value(int64_t{0})}),
                             Value("words"), Value()}) {
        EXPECT_TRUE(tel::FNKDataStatusFromWords(bad).isNull());
    }

    struct Case {
        Value message;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {Value::dictionary({{"kNotificationEvent", Value(int64_t{54})}, {"kNotificationDict", words({0, 2, 1, 7, 1, 1})}}),
         tel::kFNKRegistrationDataStatusChangedNotification},
        {Value::dictionary({{"kEvent", Value(int64_t{157})}}), tel::kFNKDataServiceAvailabilityNotification},
        {Value::dictionary({{"kNotificationEvent", Value(int64_t{109})},
                            {"kNotificationDict", Value::dictionary({{tel::kFNKRadioTransmitDCHStatus, Value(int64_t{1})}})}}),
         tel::kFNKIndicatorRadioTransmitNotification},
        {Value::dictionary({{"kNotificationEvent", Value(int64_t{16})}}), std::nullopt},
        {Value::dictionary({{"kNotificationEvent", Value("54")}}), std::nullopt},
        {Value(int64_t{54}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto n = tel::FNKNotificationFromEvent(c.message);
        ASSERT_EQ(n.has_value(), c.name.has_value());
        if (!n) continue;
        EXPECT_EQ(n->first, *c.name);
        EXPECT_TRUE(n->second.isDictionary()) << "details always arrive as a dictionary";
    }
    EXPECT_EQ(tel::FNKNotificationFromEvent(cases[0].message)->second.getBool(tel::kFNKRegistrationDataActive), true);
    EXPECT_EQ(tel::FNKNotificationFromEvent(cases[2].message)->second.getBool(tel::kFNKRadioTransmitDCHStatus), true);
}

class TelvaneDataContextsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        tel::setDataContextProvider(nullptr);
    }
    void TearDown() override {
        if (connection) tel::FNKServerConnectionInvalidate(connection);
        connection.reset();
        tel::setDataContextProvider(nullptr);
        daemon.reset();
        drain();
        DeviceTest::TearDown();
    }
    tel::FNKDataConnectionRef open() {
        return tel::_FNKServerConnectionCreateWithIdentifier(
            "com.quillon.meshold.notifications",
            [this](const tel::FNKDataConnectionRef&, const std::string& name, const Value& info) {
                heard.emplace_back(name, info);
            });
    }

    std::unique_ptr<WireDaemon> daemon;
    tel::FNKDataConnectionRef connection;
    std::vector<std::pair<std::string, Value>> heard;
};

TEST_F(TelvaneDataContextsTest, QueriesSpeakTheDaemonsWireForms) {
    daemon = std::make_unique<WireDaemon>();
    connection = open();
    ASSERT_TRUE(connection);

    Value availability;
    ASSERT_TRUE(tel::_FNKServerConnectionGetDataServiceAvailability(connection, &availability).ok());
    EXPECT_EQ(availability.getArray(tel::kFNKRegistrationDataConnectionServices)->getString(0),
              tel::kFNKDataConnectionServiceTypeInternet);
    int32_t count = 0;
    ASSERT_TRUE(tel::_FNKServerConnectionGetPacketContextCount(connection, &count).ok());
    EXPECT_EQ(count, 2);
    bool attached = false;
    ASSERT_TRUE(tel::_FNKServerConnectionIsDataAttached(connection, &attached).ok());
    EXPECT_TRUE(attached);
    std::optional<std::string> name;
    ASSERT_TRUE(tel::_FNKServerConnectionCopyPacketContextInterfaceName(connection, 1, &name).ok());
    EXPECT_EQ(name, "pdp_ip1");
    EXPECT_FALSE(tel::_FNKServerConnectionCopyPacketContextInterfaceName(connection, 5, &name).ok())
        << "a context the daemon cannot name";
    Value status;
    ASSERT_TRUE(tel::_FNKServerConnectionCopyDataStatus(connection, 0, &status).ok());
    EXPECT_EQ(status.getBool(tel::kFNKRegistrationDataActive), true);
    EXPECT_EQ(status.getArray(tel::kFNKRegistrationDataConnectionServices)->size(), 2u);
    ASSERT_TRUE(tel::_FNKServerConnectionCopyDataStatus(connection, 1, &status).ok());
    EXPECT_TRUE(status.isNull()) << "no status words, no dictionary";
    name.reset();
    ASSERT_TRUE(tel::_FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(
                    connection, tel::kFNKDataConnectionServiceTypeInternet, &name)
                    .ok());
    EXPECT_EQ(name, "pdp_ip0");
    EXPECT_FALSE(tel::_FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(connection, "kFNKNoSuchType", &name)
                     .ok());
    bool home = true;
    ASSERT_TRUE(tel::_FNKServerConnectionIsInHomeCountry(connection, &home).ok());
    EXPECT_FALSE(home);
    std::string registration;
    ASSERT_TRUE(tel::_FNKServerConnectionGetRegistrationStatus(connection, &registration).ok());
    EXPECT_EQ(registration, tel::kFNKRegistrationStatusRegisteredRoaming);
    daemon->registration = 2;
    ASSERT_TRUE(tel::_FNKServerConnectionGetRegistrationStatus(connection, &registration).ok());
    EXPECT_EQ(registration, tel::kFNKRegistrationStatusNotRegistered);

    ASSERT_TRUE(tel::_FNKServerConnectionSetPacketProtocolActiveByServiceType(
                    connection, tel::kFNKDataConnectionServiceTypeMMS, 0, true)
                    .ok());
    const Value last = daemon->requests().back();
    EXPECT_EQ(last.getString("kRequest"), "kPacketSetProtocolActiveByService");
    EXPECT_EQ(last.getInt("kPacketServiceType"), int64_t(kMmsBit));
    EXPECT_EQ(last.getInt("kPacketStatus"), 1);
    EXPECT_EQ(last.getInt("kPacketDataFamily"), 0);

    // A missing entitlement comes back as the daemon's refusal, not as an answer.
    daemon->refuse = {"kRegistrationGetProperty", "kPacketSetProtocolActiveByService"};
    auto refused = tel::_FNKServerConnectionIsDataAttached(connection, &attached);
    EXPECT_EQ(refused.domain, tel::kFNKErrorDomainPosix);
    EXPECT_EQ(refused.error, 13);
    EXPECT_FALSE(tel::_FNKServerConnectionSetPacketProtocolActiveByServiceType(
                     connection, tel::kFNKDataConnectionServiceTypeInternet, 0, true)
                     .ok());
}

TEST_F(TelvaneDataContextsTest, NumberedEventsArriveAsTheirNotifications) {
    daemon = std::make_unique<WireDaemon>();
    connection = open();
    ASSERT_TRUE(connection);
    auto second = tel::_FNKServerConnectionCreateWithIdentifier("com.quillon.meshold.sync", nullptr);
    ASSERT_TRUE(second);
    drain();
    auto events = daemon->registeredEvents();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<int64_t>{39, 46, 54, 55, 104, 107, 109, 157})) << "once, for both connections";
    tel::_FNKServerConnectionSetTargetQueue(connection, kestros::dispatch::Queue::main());
    ASSERT_TRUE(tel::_FNKServerConnectionRegisterForNotification(
                    connection, tel::kFNKRegistrationDataStatusChangedNotification)
                    .ok());

    daemon->post(54, words({1, 0, 1, 7, 1, int64_t(kInternetBit)}));
    daemon->post(109, Value::dictionary({{tel::kFNKRadioTransmitUTBFStatus, Value(int64_t{1})}}));
    drain();
    ASSERT_EQ(heard.size(), 1u) << "only what the connection registered for";
    EXPECT_EQ(heard[0].first, tel::kFNKRegistrationDataStatusChangedNotification);
    EXPECT_EQ(heard[0].second.getInt(tel::kFNKRegistrationDataContextID), 1);
    EXPECT_EQ(heard[0].second.getBool(tel::kFNKRegistrationDataActive), false);
    tel::FNKServerConnectionInvalidate(second);
}

TEST_F(TelvaneDataContextsTest, OpensOnlyWhenTheDaemonAnswersAndReconnectsAfterItWentAway) {
    EXPECT_EQ(open(), nullptr) << "no daemon, no connection";
    daemon = std::make_unique<WireDaemon>();
    connection = open();
    ASSERT_TRUE(connection) << "the next open tries again";
    drain();
    EXPECT_EQ(daemon->registeredEvents().size(), 8u);

    // The daemon restarts: the old link fails, the next query makes a new one and registers again.
    daemon.reset();
    drain();
    int32_t count = 0;
    EXPECT_FALSE(tel::_FNKServerConnectionGetPacketContextCount(connection, &count).ok());
    daemon = std::make_unique<WireDaemon>();
    ASSERT_TRUE(tel::_FNKServerConnectionGetPacketContextCount(connection, &count).ok());
    EXPECT_EQ(count, 2);
    drain();
    EXPECT_EQ(daemon->registeredEvents().size(), 8u);
    EXPECT_EQ(daemon->requests().front().getString("kName"), "com.quillon.meshold.notifications");
}

}  // namespace
