// The SMS facade (size checks, splitting and queueing of parts, send results back to the message
// centre, simulated receipt), the carrier prefixing of destinations, and phone-number and
// terminal registration by SMS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "QRM/Modules/CallModule/RegistrationRequestStore.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/PNRController.h"
#include "QRM/Modules/SMS/SMSModel.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using sms::phonenumberregistration::PNRController;
using sms::phonenumberregistration::PNRControllerBrisolt;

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
    bool giveModel = true;
    sms::TextEncoding encoding = sms::TextEncoding::kGsm7;
    std::vector<std::vector<std::shared_ptr<sms::SendModel>>> queued;
    std::vector<std::shared_ptr<sms::GSMModel>> delivered;
    bool databaseFull = false;
    bool cellBroadcast = false;
    int32_t testingMode = -1;
    void setImsSmsAvailable(bool available) {
        queue()->sync([&] { imsSmsAvailable_ = available; });
    }

    std::shared_ptr<sms::GSMModel> newOutgoingModel() override {
        return giveModel ? std::make_shared<sms::GSMModel>() : nullptr;
    }
    void setMessageDatabaseFull(bool full) override { databaseFull = full; }
    void setCellBroadcastEnabled(bool enabled) override { cellBroadcast = enabled; }
    bool isCellBroadcastEnabled() override { return cellBroadcast; }
    sms::TextEncoding getTextEncoding() override { return encoding; }
    void queueOutgoing(std::vector<std::shared_ptr<sms::SendModel>> parts) override { queued.push_back(parts); }
    void setSmsTestingMode(int32_t mode) override { testingMode = mode; }
    void deliverIncoming(std::shared_ptr<sms::GSMModel> model) override { delivered.push_back(model); }
    void setState(bool ready, std::string centre) {
        queue()->sync([&] {
            smsReady_ = ready;
            serviceCenterAddress_ = std::move(centre);
        });
    }
};

struct Event {
    int32_t event;
    int64_t id = -1, kind = -1, error = 0, modemError = 0;
};

class SmsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        carrier_ = std::make_shared<FakeCarrier>();
        radio_ = std::make_shared<FakeRadio>();
    }
    void TearDown() override {
        SmsInterface::install(nullptr);
        PNRControllerBrisolt::install(nullptr);
        PNRController::install(nullptr);
        MessageCenterModel::setShared(nullptr);
        drain();
        centre_.reset();
        DeviceTest::TearDown();
    }
    void installFacade() {
        facade_ = std::make_shared<SmsInterface>(radio_, carrier_);
        SmsInterface::install(facade_);
    }
    void startCentre(const std::function<void(MessageCenterModel::Config&)>& tweak = {}) {
        MessageCenterModel::Config c;
        c.store = std::make_shared<FSMessageStore>((root() / "spool").string());
        c.events = [this](int32_t e, const std::vector<std::pair<std::string, int64_t>>& keys) {
            Event ev{e};
            for (const auto& [k, v] : keys) {
                if (k == "kFNKMessageIdKey") ev.id = v;
                if (k == "kFNKMessageTypeKey") ev.kind = v;
                if (k == "kFNKMessageSendErrorKey") ev.error = v;
                if (k == "kFNKMessageSendModemErrorKey") ev.modemError = v;
            }
            events_.push_back(ev);
        };
        if (tweak) tweak(c);
        centre_ = MessageCenterModel::create(c);
        MessageCenterModel::setShared(centre_);
        drain();
    }
    std::vector<OutgoingEntry> outgoing() {
        std::vector<OutgoingEntry> out;
        FSMessageStore store((root() / "spool").string());
        store.open();
        store.listOutgoing(out);
        return out;
    }
    std::string spoolText() {
        std::string all;
        if (!fs::exists(root() / "spool")) return all;
        for (const auto& e : fs::recursive_directory_iterator(root() / "spool")) {
            if (!e.is_regular_file()) continue;
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            all += s.str();
        }
        return all;
    }
    std::shared_ptr<FakeCarrier> carrier_;
    std::shared_ptr<FakeRadio> radio_;
    std::shared_ptr<SmsInterface> facade_;
    std::shared_ptr<MessageCenterModel> centre_;
    std::vector<Event> events_;
};

TEST_F(SmsTest, NoFacadeUntilOneIsInstalled) {
    EXPECT_EQ(SmsInterface::instance(), nullptr);
    // Without a facade an operation model has no encoding to take.
    EXPECT_EQ(SmsSendOperationModel("1", "b", "", 0, false).encoding, sms::kUnknownEncoding);
    installFacade();
    EXPECT_EQ(SmsInterface::instance(), facade_);
    radio_->encoding = sms::TextEncoding::kUnicode;
    EXPECT_EQ(SmsSendOperationModel("1", "b", "", 0, false).encoding, 1);
}

TEST_F(SmsTest, AnEmsCarrierGetsTheWholeBodyAsOnePart) {
    installFacade();
    const std::string body(400, 'a');
    auto op = std::make_shared<SmsSendOperationModel>("5551234", body, "+1555000", 0, true);
    ASSERT_TRUE(facade_->sendMessage(op, 12));
    ASSERT_EQ(radio_->queued.size(), 1u);
    ASSERT_EQ(radio_->queued[0].size(), 1u);
    const auto& part = *radio_->queued[0][0];
    EXPECT_EQ(part.text, body);
    EXPECT_EQ(part.destination, "5551234");
    EXPECT_EQ(part.serviceCenter, "+1555000");
    EXPECT_TRUE(part.moreMessages);
    EXPECT_EQ(part.messageId, 12u);
    EXPECT_EQ(part.encoding, 0);
    EXPECT_NE(part.delegate, nullptr);
}

TEST_F(SmsTest, EmsOnCdma2000NetworksNeedsItsOwnCarrierSwitch) {
    struct Case {
        const char* name;
        std::optional<bool> ems, emsOnC2K;
        int32_t rat;
        bool onePart;
    } cases[] = {
        {"nothing said, GSM", std::nullopt, std::nullopt, kRatGSM, true},
        {"nothing said, CDMA", std::nullopt, std::nullopt, kRatCDMA1x, true},
        {"no EMS on C2K, but on GSM", true, false, kRatGSM, true},
        {"no EMS on C2K, on 1x", true, false, kRatCDMA1x, false},
        {"no EMS on C2K, on EV-DO", std::nullopt, false, kRatCDMAEVDO, false},
        {"EMS on C2K too", true, true, kRatCDMA1x, true},
        {"no EMS at all", false, true, kRatGSM, false},
    };
    const std::string body(400, 'a');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::plist::Dictionary sms;
        if (c.ems) sms.set("SupportsEMS", *c.ems);
        if (c.emsOnC2K) sms.set("SupportsEMSOnC2K", *c.emsOnC2K);
        carrier_->values["SMSSettings"] = sms.freeze();
        radio_->queued.clear();
        SmsInterface facade(radio_, carrier_, [&] { return c.rat; });
        ASSERT_TRUE(facade.sendMessage(std::make_shared<SmsSendOperationModel>("5551234", body, "", 0, false), 3));
        ASSERT_EQ(radio_->queued.size(), 1u);
        EXPECT_EQ(radio_->queued[0].size() == 1, c.onePart) << radio_->queued[0].size() << " parts";
    }
}

TEST_F(SmsTest, WithoutEmsTheBodyIsCutAtSpacesIntoPartsOfOneMessage) {
    carrier_->values["SMSSettings"] = Value::dictionary({{"SupportsEMS", false}});
    installFacade();
    std::string body;
    for (int i = 0; i < 60; ++i) body += "word" + std::to_string(i) + " ";
    auto op = std::make_shared<SmsSendOperationModel>("5551234", body, "", 0, false);
    ASSERT_TRUE(facade_->sendMessage(op, 7));
    ASSERT_EQ(radio_->queued.size(), 1u);
    const auto& parts = radio_->queued[0];
    ASSERT_GT(parts.size(), 1u);
    std::string joined;
    std::set<sms::Delegate*> delegates;
    for (const auto& p : parts) {
        EXPECT_LE(p->text.size(), 160u);
        EXPECT_EQ(p->messageId, 7u);
        delegates.insert(p->delegate.get());
        joined += p->text;
    }
    EXPECT_EQ(joined, body);
    EXPECT_EQ(delegates.size(), parts.size());  // a delegate of its own per part
    for (size_t i = 0; i + 1 < parts.size(); ++i) {  // every cut falls at a space, never inside a word
        EXPECT_TRUE(parts[i]->text.back() == ' ' || parts[i + 1]->text.front() == ' ') << i;
    }
}

TEST_F(SmsTest, AModellessControllerAnswersWithoutSizes) {
    carrier_->values["SMSSettings"] = Value::dictionary({{"SupportsEMS", false}});
    radio_->giveModel = false;
    installFacade();
    EXPECT_FALSE(facade_->encodedMessageBodyExceedsSizeInBytes(std::string(500, 'x'), 10));
    int size = -5, threshold = -6;
    facade_->getMessageSizeInEncodedCharactersAndSplitThreshold("abc", size, threshold);
    EXPECT_EQ(size, -5);
    EXPECT_EQ(threshold, -6);
    // Sizes unknown: the body goes as one part.
    ASSERT_TRUE(facade_->sendMessage(std::make_shared<SmsSendOperationModel>("1", std::string(300, 'x'), "", 0, false), 1));
    ASSERT_EQ(radio_->queued.at(0).size(), 1u);
    EXPECT_FALSE(facade_->sendMessage(nullptr, 2));
}

TEST_F(SmsTest, SizeChecksUseTheControllersEncoding) {
    installFacade();
    EXPECT_FALSE(facade_->encodedMessageBodyExceedsSizeInBytes("hello", 140));
    EXPECT_TRUE(facade_->encodedMessageBodyExceedsSizeInBytes(std::string(400, 'a'), 140));
    int size = 0, threshold = 0;
    facade_->getMessageSizeInEncodedCharactersAndSplitThreshold("hello", size, threshold);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(threshold, 160);
}

TEST_F(SmsTest, TheCentreCountsCharactersOnTheFacade) {
    startCentre();
    int count = -1, threshold = -1;
    EXPECT_FALSE(centre_->getCharacterCountAndThresholdForSmsMessage("hi", nullptr, &threshold));
    EXPECT_FALSE(centre_->getCharacterCountAndThresholdForSmsMessage("hi", &count, &threshold));  // no facade
    installFacade();
    radio_->encoding = sms::TextEncoding::kUnicode;
    EXPECT_TRUE(centre_->getCharacterCountAndThresholdForSmsMessage("hi", &count, &threshold));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(threshold, 70);
}

TEST_F(SmsTest, TheClientServicesSmsModelForwardsToTheInstalledFacade) {
    EXPECT_EQ(sms::Model::instance(), nullptr) << "no facade, no model";
    installFacade();
    auto model = sms::Model::instance();
    ASSERT_NE(model, nullptr);
    model->setCellBroadcastEnabled(true);
    EXPECT_TRUE(radio_->cellBroadcast);
    EXPECT_TRUE(model->isCellBroadcastEnabled());
    model->setSmsTestingMode(true);
    EXPECT_EQ(radio_->testingMode, 1);
    model->setSmsTestingMode(false);
    EXPECT_EQ(radio_->testingMode, 0);
    EXPECT_FALSE(model->getAgentStatusFlag());
    radio_->setImsSmsAvailable(true);
    EXPECT_TRUE(model->getAgentStatusFlag()) << "the registration status reads SMS over IMS";
    model->simulateSmsReceived("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37");
    drain();
    ASSERT_EQ(radio_->delivered.size(), 1u);
    EXPECT_EQ(radio_->delivered[0]->getBody(), "hellohello");
    SmsInterface::install(nullptr);
    EXPECT_EQ(sms::Model::instance(), nullptr);
}

TEST_F(SmsTest, StatusQueriesAndSimulatedReceipt) {
    installFacade();
    EXPECT_FALSE(facade_->isSmsReady());
    EXPECT_FALSE(facade_->isServiceCenterAddressAvailable());
    radio_->setState(true, "+15550000");
    EXPECT_TRUE(facade_->isSmsReady());
    EXPECT_TRUE(facade_->isServiceCenterAddressAvailable());
    facade_->setMessageDatabaseFull(true);
    EXPECT_TRUE(radio_->databaseFull);

    facade_->simulateIncomingSms("07917283");  // cut short
    drain();
    EXPECT_TRUE(radio_->delivered.empty());
    facade_->simulateIncomingSms("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37");
    EXPECT_TRUE(radio_->delivered.empty());  // delivered on the controller's queue
    drain();
    ASSERT_EQ(radio_->delivered.size(), 1u);
    EXPECT_EQ(radio_->delivered[0]->getBody(), "hellohello");
    EXPECT_FALSE(radio_->delivered[0]->isOutgoing());
}

TEST_F(SmsTest, PartResultsBecomeSmsEventsAndMoveTheSpoolFile) {
    installFacade();
    startCentre();
    EXPECT_EQ(centre_->queueSms(3, std::make_shared<SmsSendOperationModel>("555", "one", "", 0, false), true), 3u);
    EXPECT_EQ(centre_->queueSms(4, std::make_shared<SmsSendOperationModel>("555", "two", "", 0, false), true), 4u);
    drain();
    ASSERT_EQ(radio_->queued.size(), 2u);
    EXPECT_EQ(radio_->queued[0][0]->option, -1);
    auto delegate = [&](size_t i) { return std::static_pointer_cast<sms::AppDelegate>(radio_->queued[i][0]->delegate); };
    delegate(0)->handleSendResult({false, 3, 0, 0});
    delegate(1)->handleSendResult({true, 4, 38, 501});
    drain();
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSent);
    EXPECT_EQ(events_[0].id, 3);
    EXPECT_EQ(events_[0].kind, 1);
    EXPECT_EQ(events_[1].event, kFNKEventMessageSendError);
    EXPECT_EQ(events_[1].kind, 1);
    EXPECT_EQ(events_[1].error, 38);
    EXPECT_EQ(events_[1].modemError, 501);
    auto list = outgoing();
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(list, (std::vector<OutgoingEntry>{{3, sms::MessageKind::kSms, 0}, {4, sms::MessageKind::kSms, 2}}));
}

TEST_F(SmsTest, WithoutAFacadeASmsIsRefusedAsAnSmsFailure) {
    startCentre();
    EXPECT_EQ(centre_->queueSms(5, std::make_shared<SmsSendOperationModel>("555", "x", "", 0, false), true),
              MessageCenterModel::kNoId);
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSendError);
    EXPECT_EQ(events_[0].kind, 1);
}

// The MMS provisioning request by SMS keeps its internal identifier up to its result, which the
// controller takes without a client event.
TEST_F(SmsTest, TheProvisioningSmsKeepsItsInternalIdentifier) {
    installFacade();
    startCentre();
    centre_->queueProvisioningSms(mms::Controller::kProvisioningId, "+15550123", "imei#iccid#imsi#os");
    drain();
    ASSERT_EQ(radio_->queued.size(), 1u);
    const auto& part = *radio_->queued[0][0];
    EXPECT_EQ(part.messageId, mms::Controller::kProvisioningId);
    EXPECT_EQ(part.destination, "+15550123");
    std::static_pointer_cast<sms::AppDelegate>(part.delegate)->handleSendResult({false, part.messageId, 0, 0});
    drain();
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(outgoing().empty());  // never spooled
}

TEST_F(SmsTest, InvalidAndInternalIdentifiersFireNoEvent) {
    startCentre();
    centre_->smsSent(MessageCenterModel::kNoId);
    centre_->smsSendFailed(0xFFFFFFF1, 1, 2);
    drain();
    EXPECT_TRUE(events_.empty());
}

TEST_F(SmsTest, TheDatabaseFullFlagReachesTheFacadeAtStartAndOnEachChange) {
    installFacade();
    bool full = true;
    std::vector<uint32_t> masks;
    startCentre([&](MessageCenterModel::Config& c) {
        c.messageDatabaseFull = [&] { return full; };
        c.hasRadioModels = [&](uint32_t mask) {
            masks.push_back(mask);
            return true;
        };
    });
    EXPECT_TRUE(radio_->databaseFull);
    full = false;
    kestros::notify::SystemCenter::shared().post(MessageCenterModel::kDatabaseFullChanged);
    drain();
    EXPECT_FALSE(radio_->databaseFull);
    EXPECT_EQ(masks, (std::vector<uint32_t>{0x20000, 0x20000}));  // the SMS model bit, each time
}

TEST_F(SmsTest, WithoutTheSmsModelOrFacadeTheDatabaseFlagGoesNowhere) {
    installFacade();
    bool smsModel = false;
    startCentre([&](MessageCenterModel::Config& c) {
        c.messageDatabaseFull = [] { return true; };
        c.hasRadioModels = [&](uint32_t) { return smsModel; };
    });
    EXPECT_FALSE(radio_->databaseFull);
    SmsInterface::install(nullptr);
    smsModel = true;
    kestros::notify::SystemCenter::shared().post(MessageCenterModel::kDatabaseFullChanged);  // no facade
    drain();
    EXPECT_FALSE(radio_->databaseFull);
    centre_.reset();
    MessageCenterModel::setShared(nullptr);
    drain();
    // A centre that is gone no longer observes.
    EXPECT_TRUE(kestros::notify::SystemCenter::shared().post(MessageCenterModel::kDatabaseFullChanged));
}

TEST_F(SmsTest, TheUserMmsSwitchIsReadAgainWhenItChanges) {
    bool enabled = true;
    startCentre([&](MessageCenterModel::Config& c) { c.userMmsEnabled = [&] { return enabled; }; });
    EXPECT_TRUE(centre_->controller()->isUserMmsEnabled());
    enabled = false;
    kestros::notify::SystemCenter::shared().post(MessageCenterModel::kUserMmsChanged);
    drain();
    EXPECT_FALSE(centre_->controller()->isUserMmsEnabled());
}

TEST_F(SmsTest, EverySendResultIsCountedOnceEvenWhenNoEventFollows) {
    startCentre();
    auto& counters = mtx::metrics::MetricCounters::instance();
    struct Case {
        const char* name;
        std::function<void()> result;
        mtx::metrics::OneMetricCounter& counter;
    } cases[] = {
        {"sms sent", [&] { centre_->smsSent(7); }, counters.moSmsSendSuccessful()},
        {"sms failed", [&] { centre_->smsSendFailed(8, 38, 0); }, counters.moSmsSendFailed()},
        {"sms sent, invalid id", [&] { centre_->smsSent(MessageCenterModel::kNoId); }, counters.moSmsSendSuccessful()},
        {"mms sent", [&] { centre_->mmsSent(9); }, counters.moMmsSendSuccessful()},
        {"mms failed", [&] { centre_->mmsSendFailed(10, 0xE3); }, counters.moMmsSendFailed()},
    };
    const mtx::metrics::OneMetricCounter* all[] = {&counters.moSmsSendSuccessful(), &counters.moSmsSendFailed(),
                                                   &counters.moMmsSendSuccessful(), &counters.moMmsSendFailed()};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> before;
        for (auto* k : all) before.push_back(k->count());
        c.result();
        drain();
        for (size_t i = 0; i < std::size(all); ++i) {
            EXPECT_EQ(all[i]->count(), before[i] + (all[i] == &c.counter ? 1 : 0)) << all[i]->key();
        }
    }
    EXPECT_EQ(events_.size(), 4u);  // the invalid identifier is counted but not announced
}

TEST_F(SmsTest, WithoutExpectedAcknowledgementAResultRemovesTheSpoolFile) {
    struct Case {
        bool expectAck;
        bool success;
        std::vector<OutgoingEntry> left;
    } cases[] = {
        {false, true, {}},
        {false, false, {}},
        {true, true, {{3, sms::MessageKind::kSms, 0}}},
        {true, false, {{3, sms::MessageKind::kSms, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expectAck " << c.expectAck << " success " << c.success);
        fs::remove_all(root() / "spool");
        events_.clear();
        installFacade();
        startCentre([&](MessageCenterModel::Config& config) { config.expectSentMessageAck = c.expectAck; });
        centre_->queueSms(3, std::make_shared<SmsSendOperationModel>("555", "one", "", 0, false), true);
        drain();
        ASSERT_EQ(outgoing().size(), 1u);
        if (c.success) {
            centre_->smsSent(3);
        } else {
            centre_->smsSendFailed(3, 0, 0);
        }
        drain();
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].event, c.success ? kFNKEventMessageSent : kFNKEventMessageSendError);
        EXPECT_EQ(outgoing(), c.left);
        centre_.reset();
        MessageCenterModel::setShared(nullptr);
        drain();
    }
}

TEST(SmsNames, EncodingsAndNotificationStatus) {
    EXPECT_STREQ(sms::textEncodingName(0), "7bitGSM");
    EXPECT_STREQ(sms::textEncodingName(8), "BestGuess");
    EXPECT_STREQ(sms::textEncodingName(9), "Unknown");
    EXPECT_STREQ(sms::textEncodingName(-3), "Unknown");
    EXPECT_EQ(sms::ncnStatusText(sms::kNcnCsPs, sms::kNcnE911CallStart), "Notification SMS[CS-PS:e911 Call Start]");
    EXPECT_EQ(sms::ncnStatusText(sms::kNcnPs, 7), "Notification SMS[PS:None]");
}

struct PrefixCase {
    const char* name;
    const char* local;
    const char* intl;
    const char* override_;
    bool requiresPlus;
    const char* destination;
    const char* expected;
};

// The test list names a case by its name rather than by its pointers' bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

// In the device fixture: the prefix rules log through the radio log, whose queue must be idle
// before the process ends.
class SmsPrefixTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(SmsPrefixTest, Destination) {
    const PrefixCase& c = GetParam();
    FakeCarrier carrier;
    carrier.values["SMSSettings"] = Value::dictionary({{"OutgoingSMSPrefix", Value::dictionary({
                                                                                 {"Local", c.local},
                                                                                 {"International", c.intl},
                                                                                 {"LocalPrefixOverride", c.override_},
                                                                                 {"RequiresPlusSignForLocalOverride",
                                                                                  c.requiresPlus},
                                                                             })}});
    carrier.values["PhoneNumberRegistrationGatewayAddress"] = Value::array({Value("28444"), Value("+15550001111")});
    carrier.values["com.quillon.voicemail.imap"] = Value::dictionary({{"BeaconAddress", "+15559998888"}});
    std::string d = c.destination;
    sms::applyOutgoingSmsPrefix(carrier, d);
    EXPECT_EQ(d, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmsPrefixTest,
    ::testing::Values(
        PrefixCase{"TenDigitsUntouched", "1", "011", "", false, "5551234567", "5551234567"},
        PrefixCase{"PlusOneIsLocal", "1", "011", "", false, "+15551234567", "15551234567"},
        PrefixCase{"AlreadyLocal", "1", "011", "", false, "15551234567", "15551234567"},
        PrefixCase{"AlreadyIntl", "1", "011", "", false, "0114412345678", "0114412345678"},
        PrefixCase{"LongPlusNumberGetsIntl", "1", "011", "", false, "+4412345678901", "0114412345678901"},
        PrefixCase{"ShortPlusNumberGetsIntl", "1", "011", "", false, "+4412345", "0114412345"},
        PrefixCase{"OverrideForLocal", "1", "011", "9", false, "15551234567", "95551234567"},
        PrefixCase{"PlusRequired", "1", "011", "9", true, "5551234567", "5551234567"},
        PrefixCase{"ShortCode", "1", "011", "", false, "28445", "28445"},
        PrefixCase{"GatewayNeverChanged", "1", "011", "", false, "+15550001111", "+15550001111"},
        PrefixCase{"BeaconNeverChanged", "1", "011", "", false, "+15559998888", "+15559998888"}),
    [](const auto& info) { return std::string(info.param.name); });

using SmsPrefix = kestros::testing::DeviceTest;

TEST_F(SmsPrefix, NoPrefixDictionaryChangesNothing) {
    FakeCarrier carrier;
    carrier.values["SMSSettings"] = Value::dictionary({{"SupportsEMS", true}});
    std::string d = "+4412345678901";
    sms::applyOutgoingSmsPrefix(carrier, d);
    EXPECT_EQ(d, "+4412345678901");
}

class PnrTest : public SmsTest {
protected:
    void startPnr(uint32_t firstId = 0x40000000, uint32_t maxLength = 160, bool recordMetrics = true) {
        installFacade();
        startCentre();
        store_ = std::make_shared<RegistrationRequestStore>(firstId, 1, maxLength);
        PNRControllerBrisolt::Config c;
        c.store = store_;
        c.carrier = carrier_;
        c.random = &random_;
        c.results = [this](bool sent, const std::string& token) { results_.emplace_back(sent, token); };
        if (recordMetrics) c.metrics = [this](uint32_t metric, int64_t count) { metrics_.emplace_back(metric, count); };
        pnr_ = std::make_shared<PNRControllerBrisolt>(c);
        PNRControllerBrisolt::install(pnr_);
    }
    std::shared_ptr<RegistrationRequestStore> store_;
    std::shared_ptr<PNRControllerBrisolt> pnr_;
    std::mt19937 random_{42};
    std::vector<std::pair<bool, std::string>> results_;
    std::vector<std::pair<uint32_t, int64_t>> metrics_;
};

TEST_F(PnrTest, ARegistrationIsSentToTheGatewayAndItsResultGoesToTheClients) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    carrier_->values["PhoneNumberRegistrationServiceCenter"] = Value("+15550002222");
    startPnr();
    bool handled = false, queued = false;
    pnr_->issuePhoneNumberRegistrationRequest("tok123", handled, queued);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(queued);
    drain();
    ASSERT_EQ(radio_->queued.size(), 1u);
    const auto& part = *radio_->queued[0][0];
    EXPECT_EQ(part.destination, "28444");
    EXPECT_EQ(part.serviceCenter, "+15550002222");
    EXPECT_EQ(part.messageId, 0x40000001u);
    EXPECT_EQ(part.option, 30);
    EXPECT_EQ(part.text.rfind("REG-REQ?v=1;t=tok123;r=", 0), 0u);
    EXPECT_EQ(spoolText().find("tok123"), std::string::npos);  // the token is not spooled
    EXPECT_TRUE(pnr_->isPhoneNumberRegistrationMessage(0x40000001));

    std::static_pointer_cast<sms::AppDelegate>(part.delegate)->handleSendResult({false, 0x40000001, 0, 0});
    drain();
    EXPECT_TRUE(events_.empty());  // no ordinary send event for a registration message
    EXPECT_EQ(results_, (std::vector<std::pair<bool, std::string>>{{true, "tok123"}}));
    EXPECT_FALSE(pnr_->isPhoneNumberRegistrationMessage(0x40000001));
    EXPECT_TRUE(outgoing().empty());  // its spool file is gone
}

TEST_F(PnrTest, OnlyAClaimedRegistrationResultSubmitsItsMetric) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    startPnr();
    bool handled = false, queued = false;
    pnr_->issuePhoneNumberRegistrationRequest("tok", handled, queued);
    drain();
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    centre_->smsSendFailed(0x40000001, 38, 501);
    centre_->smsSendFailed(0x40000009, 1, 2);  // nobody claims it
    drain();
    std::vector<kestros::metrics::Record> records;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == MessageCenterModel::kMetricPnrSmsSendResult) records.push_back(r);
    }
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload.getInt("v0"), 38);
    EXPECT_EQ(records[0].payload.getInt("v1"), 501);
}

TEST_F(PnrTest, ARequestWithoutResponseIsCountedAtTheNext) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value::array({Value("111"), Value("222")});
    startPnr(0x4FFFFFFE);
    std::set<std::string> gateways;
    bool handled, queued;
    for (int i = 0; i < 3; ++i) {
        pnr_->issuePhoneNumberRegistrationRequest("t" + std::to_string(i), handled, queued);
        EXPECT_TRUE(queued);
    }
    drain();
    ASSERT_EQ(radio_->queued.size(), 3u);
    EXPECT_EQ(radio_->queued[0][0]->messageId, 0x4FFFFFFFu);
    EXPECT_EQ(radio_->queued[1][0]->messageId, 0x40000001u);  // wrapped
    for (const auto& q : radio_->queued) gateways.insert(q[0]->destination);
    for (const auto& g : gateways) EXPECT_TRUE(g == "111" || g == "222") << g;
    EXPECT_EQ(metrics_, (std::vector<std::pair<uint32_t, int64_t>>{{524522, 1}, {524522, 2}}));
}

TEST_F(PnrTest, ATextLongerThanTheLimitIsCut) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    startPnr(0x40000000, 20);
    bool handled, queued;
    pnr_->issuePhoneNumberRegistrationRequest("abcdefghijklmnop", handled, queued);
    drain();
    ASSERT_EQ(radio_->queued.size(), 1u);
    EXPECT_EQ(radio_->queued[0][0]->text, "REG-REQ?v=1;t=abcdef");
}

TEST_F(PnrTest, RefusalsLeaveNothingQueued) {
    startPnr();
    bool handled = false, queued = true;
    pnr_->issuePhoneNumberRegistrationRequest("tok", handled, queued);  // no gateway
    EXPECT_TRUE(handled);
    EXPECT_FALSE(queued);
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value::array({});
    pnr_->issuePhoneNumberRegistrationRequest("tok", handled, queued);  // empty array: none
    EXPECT_FALSE(queued);
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    pnr_->issuePhoneNumberRegistrationRequest("to;k", handled, queued);  // would add a field
    EXPECT_FALSE(queued);
    SmsInterface::install(nullptr);
    pnr_->issuePhoneNumberRegistrationRequest("tok", handled, queued);  // the centre refuses it
    EXPECT_FALSE(queued);
    drain();
    EXPECT_TRUE(radio_->queued.empty());
    EXPECT_TRUE(results_.empty());
}

TEST_F(PnrTest, AResultWhoseTokenIsGoneTellsNeitherClientsNorTheCentre) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    startPnr();
    bool handled = false, queued = false;
    pnr_->issuePhoneNumberRegistrationRequest("tok", handled, queued);
    ASSERT_TRUE(queued);
    drain();
    ASSERT_EQ(outgoing().size(), 1u);
    // Claimed, then its token taken before the result is finished.
    ASSERT_TRUE(pnr_->isPhoneNumberRegistrationMessage(0x40000001));
    store_->takePendingRequest(0x40000001);
    pnr_->handlePhoneNumberRegistrationRequest(0x40000001, true);
    drain();
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(outgoing().size(), 1u) << "the centre does not finish the message";
}

TEST_F(PnrTest, WithoutATokenStoreNothingIsSent) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    installFacade();
    startCentre();
    PNRControllerBrisolt::Config c;
    c.carrier = carrier_;
    c.results = [this](bool sent, const std::string& token) { results_.emplace_back(sent, token); };
    auto pnr = std::make_shared<PNRControllerBrisolt>(c);
    bool handled = false, queued = true;
    pnr->issuePhoneNumberRegistrationRequest("tok", handled, queued);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(queued);
    EXPECT_FALSE(pnr->isPhoneNumberRegistrationMessage(0x40000001));
    pnr->handlePhoneNumberRegistrationRequest(0x40000001, true);
    drain();
    EXPECT_TRUE(radio_->queued.empty());
    EXPECT_TRUE(results_.empty());
}

TEST_F(PnrTest, AResultForAnUnknownRegistrationIdIsAnOrdinaryResult) {
    startPnr();
    centre_->smsSent(0x40000009);
    drain();
    EXPECT_TRUE(results_.empty());
    ASSERT_EQ(events_.size(), 1u);  // nobody claimed it
    EXPECT_EQ(events_[0].id, 0x40000009);
}

TEST_F(PnrTest, TerminalRegistrationMessagesAreFinishedWithoutAnEvent) {
    startPnr();
    auto store = std::make_shared<TerminalRegistrationStore>();
    store->addPendingTerminalRequest(0x41000000);
    auto terminal = std::make_shared<PNRController>("TR", store);
    PNRController::install(terminal);
    EXPECT_TRUE(terminal->isTerminalRegistrationMessage(0x41000000));
    centre_->smsSendFailed(0x41000000, 1, 2);
    drain();
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(terminal->isTerminalRegistrationMessage(0x41000000));
}

TEST(SmsStatus, Decoding) {
    int32_t status = 7;
    sms::phonenumberregistration::decodeSmsStatus(Value("3"), status);
    EXPECT_EQ(status, 7);
    sms::phonenumberregistration::decodeSmsStatus(Value::dictionary({{"status", "12"}}), status);
    EXPECT_EQ(status, 12);
    sms::phonenumberregistration::decodeSmsStatus(Value::dictionary({{"status", "x1"}}), status);
    EXPECT_EQ(status, 12);
}

TEST_F(PnrTest, TheNoResponseCountReachesTheMetricsServiceByDefault) {
    carrier_->values["PhoneNumberRegistrationGatewayAddress"] = Value("28444");
    startPnr(0x40000000, 160, false);
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    bool handled = false, queued = false;
    pnr_->issuePhoneNumberRegistrationRequest("a", handled, queued);
    pnr_->issuePhoneNumberRegistrationRequest("b", handled, queued);  // "a" was never answered
    drain();
    std::vector<kestros::metrics::Record> records;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == PNRControllerBrisolt::kResponseTimeoutMetric) records.push_back(r);
    }
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload.getInt("v0"), 1);
}

}  // namespace
