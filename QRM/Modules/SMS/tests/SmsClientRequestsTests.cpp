// The messaging requests of the client service: send gates and their error events, the long SMS
// sent as MMS, received messages and outgoing results, phone-number registration routing, and
// the registration asking the daemon's entitlement client.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsClientRequests.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/MachineId.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace qpc = kestros::qpc;
namespace api = sms::clientapi;
using kestros::net::LoopbackHttpServer;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

class FakeCarrier : public CarrierSettingsBase {
public:
    std::map<std::string, Value> values;
    std::optional<Value> copyValue(const std::string& domain, const std::string& key, const std::optional<Value>& def,
                                   bool) const override {
        if (domain != kCarrierBundleDomain) return def;
        auto it = values.find(key);
        return it == values.end() ? def : std::optional<Value>(it->second);
    }
};

class FakeRadio : public SmsRadioController {
public:
    std::vector<std::vector<std::shared_ptr<sms::SendModel>>> queued;
    std::shared_ptr<sms::GSMModel> newOutgoingModel() override { return std::make_shared<sms::GSMModel>(); }
    void setMessageDatabaseFull(bool) override {}
    void setCellBroadcastEnabled(bool) override {}
    bool isCellBroadcastEnabled() override { return false; }
    sms::TextEncoding getTextEncoding() override { return sms::TextEncoding::kGsm7; }
    void queueOutgoing(std::vector<std::shared_ptr<sms::SendModel>> parts) override { queued.push_back(parts); }
    void setSmsTestingMode(int32_t) override {}
    void deliverIncoming(std::shared_ptr<sms::GSMModel>) override {}
    void setReady(bool ready) {
        queue()->sync([&] { smsReady_ = ready; });
    }
};

struct Event {
    int32_t event;
    std::map<std::string, int64_t> ints;
    std::map<std::string, std::string> strings;
};

Bytes encode(MmsMessage m) {
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

MmsMessage typed(uint8_t type) {
    MmsMessage m;
    m.setMessageType(type);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    return m;
}

Bytes sendRequest() {
    MmsMessage m = typed(mms::type::kSendReq);
    m.addTo("+15551234567/TYPE=PLMN", true);
    return encode(m);
}

Bytes smsRecord(const std::string& destination, const std::string& text) {
    MmsPduEncoder e;
    writeSpoolRecord(e, 0, destination, text, "", "");
    return e.bytes();
}

qpc::qpc_object_t request(const std::map<std::string, qpc::qpc_object_t>& values) {
    qpc::qpc_object_t d = qpc::qpc_dictionary_create();
    for (const auto& [k, v] : values) qpc::qpc_dictionary_set_value(d, k.c_str(), v);
    return d;
}
qpc::qpc_object_t integer(int64_t v) { return qpc::qpc_int64_create(v); }
qpc::qpc_object_t data(const Bytes& b) { return qpc::qpc_data_create(b.data(), b.size()); }

class SmsClientRequestsTest : public kestros::testing::DeviceTest {
public:  // the case tables arrange the fixture
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = messaging::testing::LogCapture::attach();
        for (const char* d : {"cs", "misc"}) FNKLogServer::instance()->setDomainLevel(d, fku::level::kTrace);
        mmsc_ = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) {
            LoopbackHttpServer::Response a;
            a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
            if (r.method == "GET") {
                MmsMessage m = typed(mms::type::kRetrieveConf);
                const std::string body = "hi";
                m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
                a.body = encode(m);
                return a;
            }
            posted_.push_back(r.body);
            MmsMessage conf = typed(mms::type::kSendConf);
            conf.addHeaderFromText(mms::names::kResponseStatus, "Ok", false);
            a.body = encode(conf);
            return a;
        });
        mmsc_->schedule(kestros::runloop::RunLoop::current(), MmsServerConnection::kRunLoopMode);
        carrier_ = std::make_shared<FakeCarrier>();
        env_.messageCenter = [this] { return centre_; };
        env_.hasRadioModels = [this](uint32_t mask) { return (mask & ~mask_) == 0; };
        env_.radioModuleKnown = [] { return true; };
        env_.simReady = [this] { return simReady_; };
        env_.supportsMoSms = [] { return true; };
        env_.supportsPhoneNumberRegistration = [] { return true; };
        env_.carrier = [this]() -> std::shared_ptr<const CarrierSettingsBase> { return carrier_; };
        env_.visualVoicemailDisabled = [this] { return vvmDisabled_; };
        env_.automaticSmsDisallowed = [] { return false; };
        env_.beaconAddress = [] { return std::optional<std::string>("+1555000999"); };
        env_.supportedEntitlementsMask = [this] { return entitlements_; };
        env_.appendMachineId = [](const std::string& t) { return t + ";m=machine"; };
        env_.homeMcc = [] { return std::string("310"); };
        env_.ownNumber = [this] { return ownNumber_; };
        env_.phoneNumberRegistered = [] { return true; };
        env_.simulateSms = [](const std::string&) { return true; };
        env_.simulateDeferredMessage = [] { return true; };
        env_.sendEvent = [this](int32_t e, const qpc::qpc_object_t& d) { events_.push_back(read(e, d)); };
        env_.submitMetric = [this](uint32_t m, const std::vector<int64_t>& v) { metrics_.push_back({m, v.at(0)}); };
        env_.mmsSendRefusedMetric = [] {};
        api::setEnvironmentForTests(env_);
    }
    void TearDown() override {
        api::setEnvironmentForTests({});
        SmsInterface::install(nullptr);
        drain();
        centre_.reset();
        mmsc_.reset();
        DeviceTest::TearDown();
    }
    static Event read(int32_t e, const qpc::qpc_object_t& d) {
        Event ev{e, {}, {}};
        qpc::qpc_dictionary_apply(d, [&](const char* key, const qpc::qpc_object_t& v) {
            if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_INT64) ev.ints[key] = qpc::qpc_int64_get_value(v);
            if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL) ev.ints[key] = qpc::qpc_bool_get_value(v);
            if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_STRING) ev.strings[key] = qpc::qpc_string_get_string_ptr(v);
            return true;
        });
        return ev;
    }
    void startCentre(int32_t maxSize = MmsServer::kDefaultMaxMessageSize) {
        MessageCenterModel::Config c;
        c.store = std::make_shared<FSMessageStore>((root() / "spool").string());
        c.server = std::make_shared<MmsServer>(mmsc_->url("/mms"));
        c.server->enableNotifyResponse = false;
        c.server->maxMessageSize = maxSize;
        c.events = [this](int32_t e, const std::vector<std::pair<std::string, int64_t>>& keys) {
            Event ev{e, {}, {}};
            for (const auto& [k, v] : keys) ev.ints[k] = v;
            (e == kFNKEventMessageSendProgress ? progress_ : events_).push_back(ev);
        };
        c.userMmsEnabled = [this] { return userMms_; };
        c.mmsDataAvailable = [this] { return data_; };
        centre_ = MessageCenterModel::create(c);
        drain();
    }
    qpc::qpc_object_t call(void (*handler)(const api::Request&, api::Reply&),
                           const std::map<std::string, qpc::qpc_object_t>& values = {}) {
        qpc::qpc_object_t reply = qpc::qpc_dictionary_create();
        handler(request(values), reply);
        drain();
        return reply;
    }
    qpc::qpc_object_t send(int64_t id, int64_t kind, const Bytes& body) {
        return call(api::sendMessage,
                    {{"kSmsMessageID", integer(id)}, {"kSmsMessageType", integer(kind)}, {"kSmsMessageBody", data(body)}});
    }
    static bool has(const qpc::qpc_object_t& d, const char* k) { return qpc::qpc_dictionary_get_value(d, k) != nullptr; }
    static bool flag(const qpc::qpc_object_t& d, const char* k) { return qpc::qpc_dictionary_get_bool(d, k); }

    std::shared_ptr<messaging::testing::LogCapture> log_;
    std::unique_ptr<LoopbackHttpServer> mmsc_;
    std::shared_ptr<FakeCarrier> carrier_;
    std::shared_ptr<MessageCenterModel> centre_;
    api::Environment env_;
    uint32_t mask_ = 0x20000 | 0x1000 | 0x6000;
    bool simReady_ = true, userMms_ = true, data_ = true, vvmDisabled_ = false;
    uint64_t entitlements_ = 0;
    std::optional<std::string> ownNumber_;
    std::vector<Event> events_;
    std::vector<Event> progress_;  // event 33
    std::vector<std::pair<uint32_t, int64_t>> metrics_;
    std::vector<Bytes> posted_;
};

TEST_F(SmsClientRequestsTest, WithoutAMessageCentreRequestsAnswerNothing) {
    EXPECT_EQ(qpc::qpc_dictionary_get_count(send(1, 2, sendRequest())), 0u);
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(has(call(api::getIncomingMessageCount), "kSmsIncomingMessageCount"));
    auto configured = call(api::isMmsConfigured);
    ASSERT_TRUE(has(configured, "kSmsMmsIsConfigured"));
    EXPECT_FALSE(flag(configured, "kSmsMmsIsConfigured"));
    EXPECT_TRUE(log_->contains("Messaging not configured"));
}

TEST_F(SmsClientRequestsTest, AnMmsIsSentToTheCentreAndItsResultListedUntilAcknowledged) {
    startCentre();
    EXPECT_TRUE(flag(call(api::isMmsConfigured), "kSmsMmsIsConfigured"));
    auto reply = send(0x40000005, 2, sendRequest());  // bit 30 set: folded into the client range
    EXPECT_TRUE(flag(reply, "kSmsMessageResult"));
    EXPECT_TRUE(log_->contains("Message ID out of range!: 40000005"));
    ASSERT_EQ(posted_.size(), 1u);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSent);
    EXPECT_EQ(events_[0].ints["kFNKMessageIdKey"], 5);
    EXPECT_EQ(events_[0].ints["kFNKMessageTypeKey"], 2);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back().ints["kFNKMessageIdKey"], 5);
    EXPECT_EQ(progress_.back().ints["kFNKMessageSendBytesKey"], progress_.back().ints["kFNKMessageSendTotalBytesKey"]);

    // One 12-byte little-endian record: id 5, kind 2, status 0 (sent).
    auto statuses = call(api::outgoingMessageStatus);
    size_t n = 0;
    const auto* bytes = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(statuses, "kSmsOutgoingMessageStatuses", &n));
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(Bytes(bytes, bytes + n), (Bytes{5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));

    EXPECT_FALSE(flag(call(api::acknowledgeMessage, {{"kSmsMessageIsMobileOriginated", qpc::qpc_bool_create(true)}}),
                      "kSmsMessageWasAcknowledged"));  // no identifier
    EXPECT_TRUE(flag(call(api::acknowledgeMessage, {{"kSmsMessageID", integer(5)},
                                                    {"kSmsMessageIsMobileOriginated", qpc::qpc_bool_create(true)}}),
                     "kSmsMessageWasAcknowledged"));
    statuses = call(api::outgoingMessageStatus);
    qpc::qpc_dictionary_get_data(statuses, "kSmsOutgoingMessageStatuses", &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(SmsClientRequestsTest, RefusedSendsTellEveryClientWithTheRequestedKind) {
    struct Case {
        const char* name;
        std::function<void(SmsClientRequestsTest&)> arrange;
        int64_t kind;
        Bytes body;
        const char* line;
    };
    const Bytes good = sendRequest();
    const std::vector<Case> cases = {
        {"no SMS model", [](SmsClientRequestsTest& t) { t.mask_ = 0; }, 2, good,
         "unable to send message when telephony isn't up"},
        {"unknown kind", [](SmsClientRequestsTest&) {}, 3, good, "can't queue unknown message type 3"},
        {"user switch off", [](SmsClientRequestsTest& t) { t.userMms_ = false; }, 2, good,
         "unable to send message: user disabled MMS"},
        {"no data", [](SmsClientRequestsTest& t) { t.data_ = false; }, 2, good,
         "unable to send message: data not available"},
        {"too large", [](SmsClientRequestsTest&) {}, 2, Bytes(101, 0x8C), "too large (101 bytes, max = 100 bytes)"},
        {"truncated PDU", [](SmsClientRequestsTest&) {}, 2, Bytes(good.begin(), good.end() - 1), nullptr},
        {"no recipient", [](SmsClientRequestsTest&) {}, 1, smsRecord("", "hello"), "SMS: no recipient address specified"},
        {"bad SMS record", [](SmsClientRequestsTest&) {}, 1, Bytes{0x01}, "unable to deserialize sms"},
        {"SMS model without facade", [](SmsClientRequestsTest&) {}, 1, smsRecord("+15550100", "hello"),
         "unable to send message when telephony isn't up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mask_ = 0x20000 | 0x1000 | 0x6000;
        userMms_ = data_ = true;
        c.arrange(*this);
        startCentre(100);
        events_.clear();
        posted_.clear();
        EXPECT_FALSE(flag(send(9, c.kind, c.body), "kSmsMessageResult"));
        EXPECT_TRUE(posted_.empty());
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].event, kFNKEventMessageSendError);
        EXPECT_EQ(events_[0].ints["kFNKMessageIdKey"], 9);
        EXPECT_EQ(events_[0].ints["kFNKMessageTypeKey"], c.kind);
        EXPECT_FALSE(events_[0].ints.count("kFNKMessageSendErrorKey"));
        if (c.line) {
            EXPECT_TRUE(log_->contains(c.line)) << c.line;
        }
        centre_.reset();
        drain();
    }
}

TEST_F(SmsClientRequestsTest, ALongSmsGoesOutAsAnMmsWithTheSameIdentifier) {
    carrier_->values["SMSSizeInBytesSentAsMMSInstead"] = Value(int64_t{10});
    auto radio = std::make_shared<FakeRadio>();
    SmsInterface::install(std::make_shared<SmsInterface>(radio, carrier_));
    startCentre();
    EXPECT_TRUE(flag(send(12, 1, smsRecord("+15550100", "short")), "kSmsMessageResult"));
    EXPECT_EQ(radio->queued.size(), 1u);  // short: an SMS
    EXPECT_TRUE(posted_.empty());

    EXPECT_TRUE(flag(send(13, 1, smsRecord("+15550100", "well over ten bytes")), "kSmsMessageResult"));
    EXPECT_EQ(radio->queued.size(), 1u);
    ASSERT_EQ(posted_.size(), 1u);
    MmsPduDecoder d(posted_[0]);
    auto sent = d.decodeMessage(true, false);
    ASSERT_TRUE(sent);
    std::string to;
    sent->headerValueString(mms::names::kTo, to);
    EXPECT_EQ(to, "+15550100/TYPE=PLMN");
    ASSERT_EQ(sent->partCount(), 1u);
    EXPECT_EQ(sent->partAt(0)->bodyBytes(), "well over ten bytes");
    std::string location;
    sent->partAt(0)->headerValueString("Content-Location", location);
    EXPECT_EQ(location, "text_0000.txt");
    std::string disposition;
    sent->partAt(0)->headerValueString(mms::names::kContentDisposition, disposition);
    EXPECT_EQ(disposition.rfind("Attachment", 0), 0u) << disposition;
    EXPECT_NE(disposition.find("filename=text_0000.txt"), std::string::npos) << disposition;
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().event, kFNKEventMessageSent);
    EXPECT_EQ(events_.back().ints["kFNKMessageIdKey"], 13);
    EXPECT_EQ(events_.back().ints["kFNKMessageTypeKey"], 2);
}

TEST_F(SmsClientRequestsTest, WithVisualVoicemailOffOnlyTheBeaconSmsIsDropped) {
    auto radio = std::make_shared<FakeRadio>();
    SmsInterface::install(std::make_shared<SmsInterface>(radio, carrier_));
    vvmDisabled_ = true;
    startCentre();
    EXPECT_FALSE(flag(send(3, 1, smsRecord("+1555000999", "beacon")), "kSmsMessageResult"));
    EXPECT_TRUE(log_->contains("dropping the current VVM SMS"));
    EXPECT_FALSE(log_->contains("1555000999"));  // addresses stay out of the log
    EXPECT_TRUE(radio->queued.empty());
    EXPECT_TRUE(flag(send(4, 1, smsRecord("+15550100", "hello")), "kSmsMessageResult"));
    EXPECT_EQ(radio->queued.size(), 1u);
}

TEST_F(SmsClientRequestsTest, ReceivedMessagesAreListedAndRetrieved) {
    startCentre();
    EXPECT_EQ(qpc::qpc_dictionary_get_count(call(api::getReceivedMessageIds)), 0u);
    MmsMessage n = typed(mms::type::kNotificationInd);
    n.addHeaderFromText(mms::names::kContentLocation, mmsc_->url("/m1"), false);
    Bytes push = {0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84};
    const Bytes pdu = encode(n);
    push.insert(push.end(), pdu.begin(), pdu.end());
    ASSERT_TRUE(MessageCenterModel::handleWapPush(centre_->controller(), push, 0));
    drain();

    auto ids = call(api::getReceivedMessageIds);
    EXPECT_FALSE(has(ids, "kSmsRecievedSmsMessageIds"));
    qpc::qpc_object_t mms = qpc::qpc_dictionary_get_value(ids, "kSmsRecievedMmsMessageIds");
    ASSERT_EQ(qpc::qpc_array_get_count(mms), 1u);
    EXPECT_EQ(qpc::qpc_int64_get_value(qpc::qpc_array_get_value(mms, 0)), 0x80000000);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(call(api::getIncomingMessageCount), "kSmsIncomingMessageCount"), 1);

    auto message = call(api::retrieveMessage, {{"kSmsMessageID", integer(0x80000000)}});
    size_t size = 0;
    const auto* body = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(message, "kSmsMessageBody", &size));
    ASSERT_NE(body, nullptr);
    MmsPduDecoder d(body, size);
    auto decoded = d.decodeMessage(true, false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->messageType(), mms::type::kRetrieveConf);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(message, "kSmsMobileCountryCode"), "310");
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(message, "kSmsMessageType"), 2);

    EXPECT_EQ(qpc::qpc_dictionary_get_count(call(api::retrieveMessage, {{"kSmsMessageID", integer(7)}})), 0u);
    EXPECT_TRUE(log_->contains("FNKRetrieveMessage: no message with id 7"));
    EXPECT_EQ(qpc::qpc_dictionary_get_count(call(api::retrieveDeferredMessage, {{"kSmsMessageID", integer(1)}})), 0u);
    EXPECT_TRUE(flag(call(api::acknowledgeMessage, {{"kSmsMessageID", integer(0x80000000)}}),
                     "kSmsMessageWasAcknowledged"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(call(api::getIncomingMessageCount), "kSmsIncomingMessageCount"), 0);
}

TEST_F(SmsClientRequestsTest, RegistrationGoesOverHttpBySmsOrNotAtAllByAttemptCount) {
    struct Case {
        bool entitlement;
        int64_t attempt;
        const char* route;
    };
    const std::vector<Case> cases = {
        {true, 0, "using HTTP"},  {true, 9, "using HTTP"},   {true, 10, "using SMS"}, {true, 14, "using SMS"},
        {true, 15, "aborted"},    {false, 0, "using SMS"},   {false, 4, "using SMS"}, {false, 5, "aborted"},
    };
    startCentre();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entitlement) + "/" + std::to_string(c.attempt));
        entitlements_ = c.entitlement ? 1 : 0;
        events_.clear();
        metrics_.clear();
        auto before = log_->count(c.route);
        auto reply = call(api::sendPhoneNumberRegistrationRequest,
                          {{"kSmsToken", qpc::qpc_string_create("tok")},
                           {"kSmsPhoneNumberRegistrationAttemptCount", integer(c.attempt)}});
        EXPECT_EQ(log_->count(c.route), before + 1);
        const bool http = std::string(c.route) == "using HTTP";
        EXPECT_EQ(flag(reply, "kDidSucceed"), http);  // no SMS registration controller here
        EXPECT_EQ(flag(reply, "kSmsPhoneNumberRegistrationIsAvailable"), http);
        ASSERT_EQ(events_.size(), http ? 1u : 0u);
        if (http) {
            EXPECT_EQ(events_[0].event, kFNKEventPhoneNumberRequestResult);
            EXPECT_EQ(events_[0].strings["t"], "tok;m=machine");
            EXPECT_EQ(events_[0].ints["timeout"], 60);
        }
        EXPECT_EQ(metrics_.size(), c.attempt > 0 ? 1u : 0u);
    }
    EXPECT_EQ(qpc::qpc_dictionary_get_count(call(api::sendPhoneNumberRegistrationRequest)), 0u);  // no token
}

TEST_F(SmsClientRequestsTest, ARegistrationTokenIsCutOnACharacterBoundary) {
    startCentre();
    entitlements_ = 1;
    const std::string token = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes, the last character split at 255
    call(api::sendPhoneNumberRegistrationRequest, {{"kSmsToken", qpc::qpc_string_create(token.c_str())}});
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].strings["t"], std::string(254, 'a') + ";m=machine");
    EXPECT_FALSE(log_->contains("aaaaaaaa"));  // never logged
}

TEST_F(SmsClientRequestsTest, RegistrationSupportAndState) {
    EXPECT_FALSE(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"));
    EXPECT_TRUE(log_->contains("Message center is invalid?"));
    startCentre();
    EXPECT_FALSE(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"));
    EXPECT_TRUE(log_->contains("Failed to find gateway address"));
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("+1555777");
    EXPECT_TRUE(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"));
    mask_ = 0x20000;
    EXPECT_FALSE(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"));
    entitlements_ = 1;
    mask_ = 0x1000;
    EXPECT_TRUE(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"));

    auto state = call(api::getPhoneNumberRegistrationState);  // no 0x6000: only the first answer
    EXPECT_FALSE(flag(state, "kSmsIsPhoneNumberRegistered"));
    EXPECT_FALSE(has(state, "kSmsRegisteredPhoneNumber"));
    mask_ = 0x6000;
    state = call(api::getPhoneNumberRegistrationState);  // number not read yet
    EXPECT_FALSE(flag(state, "kSmsIsPhoneNumberRegistered"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(state, "kSmsRegisteredPhoneNumber"), "");
    ownNumber_ = "+15550123";
    state = call(api::getPhoneNumberRegistrationState);
    EXPECT_TRUE(flag(state, "kSmsIsPhoneNumberRegistered"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(state, "kSmsRegisteredPhoneNumber"), "+15550123");
    EXPECT_FALSE(log_->contains("5550123"));
}

TEST_F(SmsClientRequestsTest, SmsModelGatesCountsReadinessAndSimulation) {
    auto radio = std::make_shared<FakeRadio>();
    SmsInterface::install(std::make_shared<SmsInterface>(radio, carrier_));
    startCentre();
    auto count = call(api::getCharacterCountAndThreshold, {{"kSmsMessageBody", qpc::qpc_string_create("hello")}});
    EXPECT_TRUE(flag(count, "kDidSucceed"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(count, "kSmsCharacterCount"), 5);
    EXPECT_GT(qpc::qpc_dictionary_get_int64(count, "kSmsThreshold"), 0);
    EXPECT_FALSE(flag(call(api::getSmsReadyState), "kSmsReadyState"));
    radio->setReady(true);
    EXPECT_TRUE(flag(call(api::getSmsReadyState), "kSmsReadyState"));
    EXPECT_TRUE(flag(call(api::simulateSmsReceived), "kDidSucceed"));
    EXPECT_TRUE(flag(call(api::simulateDeferredMessage), "kDidSucceed"));

    mask_ = 0;
    EXPECT_EQ(qpc::qpc_dictionary_get_count(call(api::getCharacterCountAndThreshold)), 0u);
    EXPECT_FALSE(flag(call(api::getSmsReadyState), "kSmsReadyState"));
    EXPECT_FALSE(flag(call(api::simulateSmsReceived), "kDidSucceed"));
}

// The daemon's own answers for the entitlement questions: the carrier bundle's mask and the
// cellular entitlement controller's machine identifier, not the fixture's stand-ins.
class SmsRegistrationOverEntitlementsTest : public SmsClientRequestsTest {
public:
    void SetUp() override {
        SmsClientRequestsTest::SetUp();
        env_.supportedEntitlementsMask = nullptr;
        env_.appendMachineId = nullptr;
        api::setEnvironmentForTests(env_);
    }
    void TearDown() override {
        SmsClientRequestsTest::TearDown();
        kestros::device::clearAnswersForTests();
    }
    // The carrier and data domains' entitlement settings; none at all without a mask. No server
    // address: the controller this starts must never reach a network.
    void writeBundle(std::optional<int64_t> supported, const char* protocol) {
        for (const char* domain : {"com.quillon.carrier", "com.quillon.carrier.data"}) {
            const auto path = kestros::root::path(std::string("/var/mobile/Library/Preferences/") + domain + ".plist");
            std::filesystem::create_directories(path.parent_path());
            if (!supported) {
                std::filesystem::remove(path);
                continue;
            }
            const Value settings = Value::dictionary(
                {{"SupportedEntitlements", Value::integer(*supported)}, {"ProtocolVersion", Value(std::string(protocol))}});
            ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                                  kestros::plist::Format::Xml)
                            .ok());
        }
    }
};

TEST_F(SmsRegistrationOverEntitlementsTest, ThePhoneNumberEntitlementSendsTheTokenWithTheMachineIdOverHttp) {
    struct Case {
        const char* what;
        std::optional<int64_t> supported;  // "SupportedEntitlements"; none: no entitlement settings
        const char* protocol;
        bool machineId;
        const char* token;
        const char* carried;  // the event's token; none: the SMS way
    };
    const Case cases[] = {
        {"phone number, protocol 3", 0x41, "3", true, "0a0b", "0a0bfeed01"},
        {"phone number, protocol 2", 0x41, "2", true, "0a0b", "0a0b"},
        {"phone number, no machine id", 0x41, "3.0", false, "0a0b", "0a0b"},
        {"phone number, a token that is not hexadecimal", 0x41, "3", true, "tok", "tok"},
        {"VoLTE only", 0x40, "3", true, "0a0b", nullptr},
        {"no entitlement settings", std::nullopt, "3", true, "0a0b", nullptr},
    };
    startCentre();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBundle(c.supported, c.protocol);
        kestros::device::setAnswerForTests(
            kestros::device::kMachineIdKey,
            c.machineId ? std::optional<Value>(Value::data(Bytes{0xfe, 0xed, 0x01})) : std::nullopt);
        events_.clear();
        const bool http = c.carried != nullptr;

        // No gateway address in the carrier bundle: only the entitlement makes it supported.
        const auto offered = log_->count("Carrier Supports PNR over entitlements");
        EXPECT_EQ(flag(call(api::isPhoneNumberRegistrationSupported), "kSmsPhoneNumberRegistrationIsSupported"), http);
        EXPECT_EQ(log_->count("Carrier Supports PNR over entitlements"), offered + (http ? 1 : 0));

        const auto route = log_->count(http ? "using HTTP" : "using SMS");
        auto reply = call(api::sendPhoneNumberRegistrationRequest, {{"kSmsToken", qpc::qpc_string_create(c.token)}});
        EXPECT_EQ(log_->count(http ? "using HTTP" : "using SMS"), route + 1);
        EXPECT_EQ(flag(reply, "kDidSucceed"), http);
        ASSERT_EQ(events_.size(), http ? 1u : 0u);
        if (http) {
            EXPECT_EQ(events_[0].event, kFNKEventPhoneNumberRequestResult);
            EXPECT_EQ(events_[0].strings["t"], c.carried);
        }
    }
}

}  // namespace
