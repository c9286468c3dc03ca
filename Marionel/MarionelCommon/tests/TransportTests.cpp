#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/PlistError.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using namespace std::chrono_literals;
namespace kl = kestros::lks;
namespace kp = kestros::plist;
using kp::Value;

constexpr unsigned kAll = kMRNTransportAnswersIncomingData | kMRNTransportAnswersLogDataSent |
                          kMRNTransportAnswersIncomingProtobuf | kMRNTransportAnswersDidReceiveSecureData;

struct FakeDelegate : MRNTransportDelegate {
    std::atomic<bool> unlocked{true};
    unsigned answers = kAll;
    std::mutex m;
    std::vector<std::string> calls;  // in the order made
    std::vector<kp::Bytes> data;
    std::vector<kl::Protobuf> protobufs;
    std::vector<std::pair<uint32_t, std::string>> logged;

    bool unlockedSinceBoot() override { return unlocked; }
    void incomingData(const kp::Bytes& d) override {
        std::lock_guard l(m);
        calls.push_back("incomingData");
        data.push_back(d);
    }
    void logDataSent(uint32_t bytes, const std::string& application) override {
        std::lock_guard l(m);
        logged.emplace_back(bytes, application);
    }
    void incomingProtobuf(const kl::Protobuf& p) override {
        std::lock_guard l(m);
        calls.push_back("incomingProtobuf");
        protobufs.push_back(p);
    }
    void didReceiveSecureData() override {
        std::lock_guard l(m);
        calls.push_back("didReceiveSecureData");
    }
    unsigned answeredOperations() const override { return answers; }
};

class TransportFixture {
protected:
    void setUpPair() {
        MRNUtils::resetForTesting();
        MRNLogs::resetForTesting();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        phone_ = *kl::Endpoint::attach(kl::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        phoneSecure_ = kl::Service::create(kMRNSecureServiceName, phone_);
        phoneInsecure_ = kl::Service::create(kMRNInsecureServiceName, phone_);
        transport_ = MRNTransport::sharedInstance();
        transport_->setTransportDelegate(delegate_);
    }
    void tearDownPair() {
        transport_.reset();
        phoneSecure_.reset();
        phoneInsecure_.reset();
        phone_.reset();
        MRNUtils::resetForTesting();
        // The logging levels set up above would otherwise carry over to the next test.
        MRNLogs::resetForTesting();
    }
    MRNTransportCompletion collect() {
        return [this](const MRNTransportResult& r) {
            // Completions run on the send queue, early errors and the layer's outcomes alike.
            auto q = kestros::dispatch::Queue::current();
            EXPECT_TRUE(q && q->label() == "com.quillon.vantlekit.transportSend");
            std::lock_guard l(resultsMutex_);
            results_.push_back(r);
        };
    }
    std::vector<MRNTransportResult> results() {
        std::lock_guard l(resultsMutex_);
        return results_;
    }
    static void expectError(const MRNTransportResult& r, const char* domain, int64_t code) {
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), domain);
        EXPECT_EQ(r.error->code(), code);
    }
    // What the phone got, of kinds other than the session traffic.
    std::vector<kl::Envelope> arrived() const { return phone_->received(); }

    kl::EndpointPtr phone_;
    kl::ServicePtr phoneSecure_, phoneInsecure_;
    std::shared_ptr<MRNTransport> transport_;
    std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
    std::mutex resultsMutex_;
    std::vector<MRNTransportResult> results_;
};

class MRNTransportTest : public kestros::testing::DeviceTest, protected TransportFixture {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setUpPair();
        drain();
    }
    void TearDown() override {
        tearDownPair();
        DeviceTest::TearDown();
    }
    const Value* option(const kl::Envelope& e, const char* key) const { return e.options.get(key); }
};

TEST_F(MRNTransportTest, SecurityTypeAndFirstUnlockChooseTheService) {
    struct Case {
        int64_t type;
        bool unlocked;
        const char* service;  // none: refused with error 16
        bool warning;
    } cases[] = {
        {0, true, kMRNSecureServiceName, false},   {0, false, nullptr, true},
        {1, true, kMRNSecureServiceName, false},   {1, false, kMRNInsecureServiceName, false},
        {2, true, kMRNInsecureServiceName, false}, {2, false, kMRNInsecureServiceName, false},
        {3, true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.unlocked);
        phone_->clearReceived();
        logs().clear();
        results_.clear();
        delegate_->unlocked = c.unlocked;
        transport_->sendPlist(Value::dictionary({{"c", "s"}}), 60, MRNTransportSecurityType(c.type), collect());
        drain();
        ASSERT_EQ(results().size(), 1u);
        EXPECT_EQ(logs().contains("secure transport required, but haven't unlocked since boot. Tossing send request."),
                  c.warning);
        if (!c.service) {
            expectError(results()[0], kMRNErrorDomain, 16);
            EXPECT_TRUE(arrived().empty());
            continue;
        }
        EXPECT_FALSE(results()[0].error);
        ASSERT_EQ(arrived().size(), 1u);
        EXPECT_EQ(arrived()[0].service, c.service);
        EXPECT_TRUE(logs().contains(std::string("on ") + (c.service == kMRNSecureServiceName ? "secure" : "insecure") +
                                    " service"));
    }
    EXPECT_EQ(transport_->pendingSendsForTesting(), 0u);
}

TEST_F(MRNTransportTest, PropertyListGoesAsBinaryDataWithItsOptionsAndIsAccounted) {
    struct Case {
        Value plist;
        double timeOut;
        const char* application;
        bool timeOutOption;
    } cases[] = {
        {Value::dictionary({{"c", "s"}, {"i", "com.example.trail"}}), 60, "com.example.trail", false},
        {Value::dictionary({{"c", "s"}}), kl::LKSMaxMessageTimeout - 1.0, kMRNTransportDefaultApplication, true},
        {Value::dictionary({{"c", "s"}}), kl::LKSMaxMessageTimeout, kMRNTransportDefaultApplication, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        phone_->clearReceived();
        delegate_->logged.clear();
        transport_->sendPlist(c.plist, c.timeOut, MRNTransportSecurityTypePreferSecure, collect());
        drain();
        ASSERT_EQ(arrived().size(), 1u);
        const auto got = arrived();
        const auto& e = got[0];
        EXPECT_EQ(e.kind, kl::PayloadKind::Data);
        EXPECT_EQ(e.priority, 200);
        const auto bytes = kp::encodeBinary(c.plist);
        EXPECT_EQ(e.payload.dataValue(), *bytes);
        EXPECT_EQ(*option(e, kl::LKSSendMessageOptionEncryptPayloadKey), Value(true));
        EXPECT_EQ(*option(e, kl::LKSSendMessageOptionForceLocalDeliveryKey), Value(false));
        EXPECT_EQ(*option(e, kl::LKSSendMessageOptionMarionelTrafficKey), Value(true));
        EXPECT_FALSE(option(e, kl::LKSSendMessageOptionBypassUsagePredictionKey));
        EXPECT_EQ(*option(e, kl::LKSSendMessageOptionUsagePredictionOwnersKey), Value::array({c.application}));
        EXPECT_EQ(option(e, kl::LKSSendMessageOptionTimeoutKey) != nullptr, c.timeOutOption);
        ASSERT_EQ(delegate_->logged.size(), 1u);
        EXPECT_EQ(delegate_->logged[0], std::make_pair(uint32_t(bytes->size()), std::string(c.application)));
        auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
        auto record = pending[c.application][std::string(c.application) + "_sendPlist1"];
        EXPECT_EQ(record.getString("action"), "sendPlist1");
    }
    ASSERT_EQ(results().size(), 3u);
    for (const auto& r : results()) EXPECT_FALSE(r.error);
}

TEST_F(MRNTransportTest, ProtobufSendAnswersWhetherTheLayerTookIt) {
    const auto envelope = MRNLKSProtobuf::cacheRequestWithProtoData(std::vector<uint8_t>{1, 2, 3}, "com.example.trail");
    EXPECT_TRUE(transport_->sendProtobuf(envelope, std::nullopt, 60, MRNTransportSecurityTypeSecure, collect()));
    EXPECT_TRUE(transport_->sendProtobuf(envelope, "com.example.trail", 60, MRNTransportSecurityTypeInsecure, collect()));
    // Refused before the layer: the completion has already had the error.
    EXPECT_FALSE(transport_->sendProtobuf(envelope, std::nullopt, 60, MRNTransportSecurityType(3), collect()));
    EXPECT_FALSE(transport_->sendProtobuf(kl::Protobuf({}, 1, false), std::nullopt, 60, MRNTransportSecurityTypeSecure,
                                          collect()));
    ASSERT_EQ(results().size(), 2u);
    expectError(results()[0], kMRNErrorDomain, 16);
    expectError(results()[1], kMRNErrorDomain, 10);
    EXPECT_TRUE(logs().contains("_sendProtobuf, LKS outgoingData == nil"));
    drain();
    ASSERT_EQ(results().size(), 4u);
    EXPECT_FALSE(results()[2].error);
    EXPECT_FALSE(results()[3].error);
    ASSERT_EQ(arrived().size(), 2u);
    EXPECT_EQ(arrived()[0].service, kMRNSecureServiceName);
    EXPECT_EQ(arrived()[0].kind, kl::PayloadKind::Protobuf);
    EXPECT_EQ(arrived()[0].protobufType, kMRNLKSProtobufType);
    EXPECT_EQ(arrived()[0].payload.dataValue(), envelope.data);
    EXPECT_EQ(*arrived()[0].options.get(kl::LKSSendMessageOptionUsagePredictionOwnersKey),
              Value::array({kMRNTransportDefaultApplication}));
    EXPECT_EQ(*arrived()[1].options.get(kl::LKSSendMessageOptionUsagePredictionOwnersKey),
              Value::array({"com.example.trail"}));
    EXPECT_TRUE(logs().contains("# # # # "));
    EXPECT_TRUE(logs().contains(" size=" + std::to_string(envelope.data.size())));
    ASSERT_GE(delegate_->logged.size(), 2u);
    EXPECT_EQ(delegate_->logged[1], std::make_pair(uint32_t(envelope.data.size()), std::string("com.example.trail")));
    auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
    EXPECT_EQ(pending["com.example.trail"]["com.example.trail_sendPlist2"].getUInt("length"), envelope.data.size());
}

TEST_F(MRNTransportTest, RawDataGoesAtTheCallersPriorityForThePhonesInstaller) {
    delegate_->unlocked = false;
    transport_->sendData({9, 8, 7}, "com.example.trail", 300, nullptr, collect());
    transport_->sendData({}, "com.example.trail", 300, nullptr, collect());
    drain();
    ASSERT_EQ(results().size(), 2u);
    EXPECT_FALSE(results()[1].error);
    expectError(results()[0], kMRNErrorDomain, 10);
    EXPECT_TRUE(logs().contains("_sendData, LKS outgoingData == nil"));
    ASSERT_EQ(arrived().size(), 1u);
    const auto got = arrived();
    const auto& e = got[0];
    EXPECT_EQ(e.service, kMRNInsecureServiceName);  // security type 1 before the first unlock
    EXPECT_EQ(e.priority, 300);
    EXPECT_EQ(e.payload.dataValue(), (kp::Bytes{9, 8, 7}));
    EXPECT_EQ(*e.options.get(kl::LKSSendMessageOptionEncryptPayloadKey), Value(false));
    EXPECT_EQ(*e.options.get(kl::LKSSendMessageOptionBypassUsagePredictionKey), Value(true));
    EXPECT_EQ(e.options.getDouble(kl::LKSSendMessageOptionTimeoutKey), kl::LKSMaxMessageTimeout);
    EXPECT_EQ(*e.options.get(kl::LKSSendMessageOptionUsagePredictionOwnersKey),
              Value::array({"com.quillon.tandelappd.installer"}));
    EXPECT_FALSE(e.options.get(kl::LKSSendMessageOptionMarionelTrafficKey));
    EXPECT_TRUE(delegate_->logged.empty());  // raw data is not reported as sent
    auto pending = MRNPowerLog::sharedInstance()->pendingEventsForTesting();
    EXPECT_EQ(pending["com.example.trail"]["com.example.trail_sendData"].getUInt("length"), 3u);
}

TEST_F(MRNTransportTest, AbsentPropertyListAndUnencodableOnesFailWithoutReachingTheLayer) {
    Value deep = Value::dictionary({});
    for (int i = 0; i <= kp::kMaxDepth; ++i) deep = Value::dictionary({{"d", deep}});
    transport_->sendPlist(Value(), 60, MRNTransportSecurityTypeInsecure, collect());
    transport_->sendPlist(deep, 60, MRNTransportSecurityTypeInsecure, collect());
    drain();
    ASSERT_EQ(results().size(), 2u);
    expectError(results()[0], kMRNErrorDomain, 10);
    EXPECT_TRUE(logs().contains("_sendPlist, propertyList == nil"));
    ASSERT_TRUE(results()[1].error);
    EXPECT_NE(results()[1].error->domain(), kMRNErrorDomain);  // the encoder's own
    EXPECT_TRUE(logs().contains("_sendPlist, dataWithPropertyListe error: ("));
    EXPECT_TRUE(arrived().empty());
    EXPECT_TRUE(MRNPowerLog::sharedInstance()->pendingEventsForTesting().empty());
}

TEST_F(MRNTransportTest, InTheDemoProgramEverySendSucceedsAndNothingIsSent) {
    kestros::prefs::setAppValue(kMRNDemoModeKey, Value(true), kMRNDemoSettingsDomain);
    kestros::prefs::setAppValue(kMRNDemoProgramNumberKey, Value(201), kMRNDemoSettingsDomain);
    kestros::prefs::appSynchronize(kMRNDemoSettingsDomain);
    MRNUtils::resetForTesting();
    transport_->sendPlist(Value(), 60, MRNTransportSecurityType(3), collect());
    EXPECT_TRUE(transport_->sendProtobuf(kl::Protobuf({1}, 1, false), std::nullopt, 60, MRNTransportSecurityTypeSecure,
                                         collect()));
    transport_->sendData({}, "com.example.trail", 200, nullptr, collect());
    ASSERT_EQ(results().size(), 3u);
    for (const auto& r : results()) EXPECT_FALSE(r.error);
    drain();
    EXPECT_TRUE(arrived().empty());
    EXPECT_TRUE(MRNPowerLog::sharedInstance()->pendingEventsForTesting().empty());
}

TEST_F(MRNTransportTest, TheLayersRefusalAndLaterFailureReachTheCompletion) {
    // A later failure: the phone could not take it.
    kl::Fabric::shared()->failNextSends("PHONE-1", 1);
    transport_->sendPlist(Value::dictionary({{"c", "s"}}), 60, MRNTransportSecurityTypeSecure, collect());
    drain();
    ASSERT_EQ(results().size(), 1u);
    expectError(results()[0], kl::kLKSErrorDomain, kl::kLKSErrorDeliveryFailed);
    EXPECT_TRUE(logs().contains("sends currently ARE NOT blocked until send of this message. error: "));
    EXPECT_TRUE(logs().contains("serviceName (com.quillon.private.alvorn.marionel), success: 0 error, domain: "
                                "com.quillon.lks.error, code: 3"));
    EXPECT_TRUE(transport_->canSendForTesting());  // only no-space stops sending

    // Refused at once: no phone on the fabric.
    phone_->detach();
    drain();
    struct Case {
        std::function<void()> send;
        const char* log;
    } cases[] = {
        {[&] { transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeSecure, collect()); },
         "sendPlist, Error - could not send data on service (com.quillon.private.alvorn.marionel) ("},
        {[&] {
             EXPECT_FALSE(transport_->sendProtobuf(kl::Protobuf({1}, 1, false), std::nullopt, 60,
                                                   MRNTransportSecurityTypeInsecure, collect()));
         },
         "Error - could not send data on service (com.quillon.private.alvorn.marionel.classd) ("},
        {[&] { transport_->sendData({1}, "com.example.trail", 200, nullptr, collect()); },
         "Error - could not send data on service (com.quillon.private.alvorn.marionel) ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        results_.clear();
        logs().clear();
        c.send();
        ASSERT_EQ(results().size(), 1u);
        expectError(results()[0], kl::kLKSErrorDomain, kl::kLKSErrorNoDestinations);
        EXPECT_TRUE(logs().contains(c.log));
    }
    EXPECT_EQ(transport_->pendingSendsForTesting(), 0u);
}

TEST_F(MRNTransportTest, NoSpaceStopsEverySendUntilTheLayerHasSpaceAgain) {
    kl::Fabric::shared()->setWaitingLimit(1);
    kl::Fabric::shared()->setReachable("PHONE-1", false);
    // Raw data waits for the phone (it carries a time-out); the second finds the queue full.
    transport_->sendData({1}, "com.example.trail", 200, nullptr, collect());
    transport_->sendData({2}, "com.example.trail", 200, nullptr, collect());
    drain();
    ASSERT_EQ(results().size(), 1u);
    expectError(results()[0], kl::kLKSErrorDomain, kl::kLKSErrorNoSpace);
    EXPECT_FALSE(transport_->canSendForTesting());

    results_.clear();
    logs().clear();
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    EXPECT_FALSE(transport_->sendProtobuf(kl::Protobuf({1}, 1, false), std::nullopt, 60,
                                          MRNTransportSecurityTypeInsecure, collect()));
    transport_->sendData({3}, "com.example.trail", 200, nullptr, collect());
    ASSERT_EQ(results().size(), 3u);
    for (const auto& r : results()) expectError(r, kMRNErrorDomain, 14);
    EXPECT_EQ(logs().count("canSend == NO"), 3u);

    results_.clear();
    kl::Fabric::shared()->setReachable("PHONE-1", true);
    drain();
    EXPECT_TRUE(transport_->canSendForTesting());
    ASSERT_EQ(results().size(), 1u);  // the one that waited
    EXPECT_FALSE(results()[0].error);
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    drain();
    ASSERT_EQ(results().size(), 2u);
    EXPECT_FALSE(results()[1].error);
    ASSERT_EQ(arrived().size(), 2u);
    EXPECT_EQ(arrived()[0].payload.dataValue(), (kp::Bytes{1}));
}

TEST_F(MRNTransportTest, ASendWhoseOutcomeNeverComesFailsAfterItsTimeOut) {
    // The network loses the send's outcome: the layer is told not to report one.
    kl::Fabric::shared()->setTransitHook([](const std::string&, kl::Envelope& e) {
        e.options = kp::Dictionary(e.options).set(kl::LKSSendMessageOptionFireAndForgetKey, true).freeze();
    });
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    drain();
    EXPECT_EQ(transport_->pendingSendsForTesting(), 1u);
    advance(std::chrono::seconds(int(60 + kMRNTransportOutcomeGrace) - 1));
    EXPECT_TRUE(results().empty());
    advance(1s);
    ASSERT_EQ(results().size(), 1u);
    expectError(results()[0], kl::kLKSErrorDomain, kl::kLKSErrorTimedOut);
    EXPECT_EQ(transport_->pendingSendsForTesting(), 0u);
    EXPECT_TRUE(logs().contains("No outcome for message with identifier ("));
    kl::Fabric::shared()->setTransitHook(nullptr);

    // An outcome that does come in time is reported once, and the time-out then finds nothing.
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    drain();
    advance(120s);
    ASSERT_EQ(results().size(), 2u);
    EXPECT_FALSE(results()[1].error);
}

TEST_F(MRNTransportTest, OutcomesWithoutACompletionOrARecordAreLogged) {
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, nullptr);
    drain();
    EXPECT_TRUE(logs().contains("Error - cannot find completion block for ("));
    EXPECT_EQ(transport_->pendingSendsForTesting(), 0u);

    // The layer keeps the send far longer than asked and answers after the transport gave up.
    kl::Fabric::shared()->setReachable("PHONE-1", false);
    kl::Fabric::shared()->setTransitHook([](const std::string&, kl::Envelope& e) {
        e.options = kp::Dictionary(e.options).set(kl::LKSSendMessageOptionTimeoutKey, 100000.0).freeze();
    });
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    drain();
    advance(std::chrono::seconds(int(60 + kMRNTransportOutcomeGrace)));
    ASSERT_EQ(results().size(), 1u);
    expectError(results()[0], kl::kLKSErrorDomain, kl::kLKSErrorTimedOut);
    kl::Fabric::shared()->setReachable("PHONE-1", true);
    drain();
    EXPECT_EQ(results().size(), 1u);
    EXPECT_TRUE(logs().contains("Error - cannot find message for ("));
    kl::Fabric::shared()->setTransitHook(nullptr);
}

TEST_F(MRNTransportTest, IncomingTrafficReachesTheDelegateSecureFirst) {
    const auto watch = std::string(kl::kDeviceDestinationPrefix) + *kl::LKSCopyLocalDeviceUniqueID();
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kl::Protobuf({1, 2}, 1, false), {watch}, 200, {}, nullptr, nullptr));
    drain();
    ASSERT_EQ(delegate_->calls, (std::vector<std::string>{"didReceiveSecureData", "incomingProtobuf"}));
    ASSERT_TRUE(delegate_->protobufs[0].context);
    EXPECT_EQ(delegate_->protobufs[0].context->fromID, "device:PHONE-1");
    EXPECT_TRUE(logs().contains("received protobuf msg with identifier "));
    EXPECT_TRUE(logs().contains(" on secure service"));

    delegate_->calls.clear();
    ASSERT_TRUE(phoneInsecure_->sendProtobuf(kl::Protobuf({3}, 1, false), {watch}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(phoneInsecure_->sendData({4}, {watch}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(phoneSecure_->sendData({5}, {watch}, 200, {}, nullptr, nullptr));
    // Not ours: another type, and a response.
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kl::Protobuf({6}, 2, false), {watch}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kl::Protobuf({7}, 1, true), {watch}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(delegate_->calls,
              (std::vector<std::string>{"incomingProtobuf", "incomingData", "didReceiveSecureData", "incomingData"}));
    EXPECT_EQ(delegate_->data, (std::vector<kp::Bytes>{{4}, {5}}));
    EXPECT_EQ(transport_->retainedContextsForTesting(), 4u);
    advance(500ms);
    EXPECT_EQ(transport_->retainedContextsForTesting(), 0u);
}

TEST_F(MRNTransportTest, EmptyIncomingDataIsLoggedAndNotHandedOn) {
    const auto watch = std::string(kl::kDeviceDestinationPrefix) + *kl::LKSCopyLocalDeviceUniqueID();
    for (auto* service : {&phoneSecure_, &phoneInsecure_}) {
        logs().clear();
        ASSERT_TRUE((*service)->sendData({}, {watch}, 200, {}, nullptr, nullptr));
        drain();
        EXPECT_TRUE(logs().contains(", LKS incomingData == nil,  account: "));
        EXPECT_TRUE(logs().contains(", fromID: device:PHONE-1, context: "));
    }
    EXPECT_TRUE(delegate_->calls.empty()) << "neither the data nor the secure arrival reach the delegate";
    EXPECT_EQ(transport_->retainedContextsForTesting(), 0u);
}

TEST_F(MRNTransportTest, OnlyTheOperationsTheDelegateAnswersAreCalled) {
    const auto watch = std::string(kl::kDeviceDestinationPrefix) + *kl::LKSCopyLocalDeviceUniqueID();
    delegate_->answers = kMRNTransportAnswersIncomingData;
    ASSERT_TRUE(phoneSecure_->sendProtobuf(kl::Protobuf({1}, 1, false), {watch}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(phoneSecure_->sendData({2}, {watch}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"incomingData"}));
    EXPECT_EQ(transport_->retainedContextsForTesting(), 1u);
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeInsecure, collect());
    EXPECT_TRUE(delegate_->logged.empty());

    // No delegate: dropped and logged; nothing counts as unlocked.
    transport_->setTransportDelegate(nullptr);
    logs().clear();
    ASSERT_TRUE(phoneInsecure_->sendData({3}, {watch}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(phoneInsecure_->sendProtobuf(kl::Protobuf({4}, 1, false), {watch}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(logs().count("; dropped"), 2u);
    results_.clear();
    transport_->sendPlist(Value::dictionary({}), 60, MRNTransportSecurityTypeSecure, collect());
    ASSERT_EQ(results().size(), 1u);
    expectError(results()[0], kMRNErrorDomain, 16);
}

TEST_F(MRNTransportTest, ManyContextsHeldAtOnceAreWarnedAbout) {
    const auto watch = std::string(kl::kDeviceDestinationPrefix) + *kl::LKSCopyLocalDeviceUniqueID();
    for (int i = 0; i < 22; ++i)
        ASSERT_TRUE(phoneInsecure_->sendData({uint8_t(i)}, {watch}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(transport_->retainedContextsForTesting(), 22u);
    advance(500ms);
    EXPECT_EQ(logs().count("retained LKSMessageContexts"), 1u);
    EXPECT_TRUE(logs().contains("21 retained LKSMessageContexts"));
}

// Sends from several threads at once, with outcomes coming back meanwhile.
class MRNTransportThreadedTest : public kestros::testing::ThreadedDeviceTest, protected TransportFixture {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        setUpPair();
    }
    void TearDown() override {
        tearDownPair();
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(MRNTransportThreadedTest, ConcurrentSendsEachCompleteOnce) {
    constexpr int kThreads = 4, kSends = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSends; ++i) {
                auto plist = Value::dictionary({{"i", "com.example.app" + std::to_string(t)}, {"n", i}});
                if (i % 2) transport_->sendPlist(plist, 60, MRNTransportSecurityTypePreferSecure, collect());
                else transport_->sendData({uint8_t(i)}, "com.example.app", 200, nullptr, collect());
            }
        });
    for (auto& t : threads) t.join();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The messaging layer calls back on the main queue, which this thread serves.
    while (results().size() < size_t(kThreads * kSends) && std::chrono::steady_clock::now() < deadline)
        if (!kestros::dispatch::mainqueue::drain()) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(results().size(), size_t(kThreads * kSends));
    for (const auto& r : results()) EXPECT_FALSE(r.error);
    EXPECT_EQ(transport_->pendingSendsForTesting(), 0u);
}

}  // namespace
}  // namespace marionel
