// The MMS controller's set-up: data events, the dump and the character set, provisioning,
// roaming, the single radio mode, carrier settings and the radio stack; the admission policy.
#include "QRM/Modules/SMS/tests/MmsControllerTestSupport.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "QRM/Modules/Subscriber/SubscriberEvents.h"

#include <gtest/gtest.h>

namespace {

using namespace mms_controller_tests;

TEST_F(MmsControllerTest, DataEventsTheDumpAndTheCharset) {
    controller_->subscribeToEvents();
    event::global::dataAttached.fire();
    event::global::cellularDataStatusAvailable.fire(true);
    drain();
    EXPECT_TRUE(controller_->isDataAttached());
    EXPECT_TRUE(controller_->isCellularDataEnabled());

    // Roaming without international data: the clients hear of it with the attach state.
    controller_->setConnectionAvailability({0, 0, -2});
    drain();
    EXPECT_FALSE(controller_->canUseDataForMms());
    drain();
    {
        std::lock_guard lock(centre_->preventedMutex);
        EXPECT_EQ(centre_->prevented, std::vector<bool>{true});
    }
    event::global::dataNotAttached.fire();
    drain();
    EXPECT_FALSE(controller_->isDataAttached());

    struct Case {
        int32_t encoding;
        uint32_t charset;
    } cases[] = {{1058, 36}, {2368, 36}, {-1, 106}, {4, 106}};
    for (const auto& c : cases) {
        auto carrier = std::make_shared<FixedCarrier>();
        if (c.encoding >= 0) carrier->values["SMSEncoding"] = kestros::plist::Value(c.encoding);
        controller_->updateCharset(carrier);
        drain();
        EXPECT_EQ(controller_->defaultCharset(), c.charset) << c.encoding;
    }

    event::global::dumpState.fire();
    drain();
    const auto lines = controller_->dumpLines();
    const std::vector<std::string> want = {"Pending MT MMS: ", "Pending MO MMS: ", "Deferred MT MMS: ",
                                           "User enable MMS: true", "Data context not usable reason: -2",
                                           "Default char set: 106", "MMS provisioning message type: 0"};
    for (const auto& w : want) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    }
}

TEST_F(MmsControllerTest, TheDumpIncludesTheCentresOwnDump) {
    auto log = messaging::testing::LogCapture::attach();
    controller_->subscribeToEvents();
    drain();
    event::global::dumpState.fire();
    drain();
    for (const char* want : {"Deferred MT MMS: ", "Base URL: ", "Max mms size: 2097152",
                             "Number prefix requires international symbol: -1", "User enable MMS: "}) {
        EXPECT_TRUE(log->contains(want)) << want;
    }
}

TEST_F(MmsControllerTest, TheProvisioningRequestGoesOutOncePerSim) {
    mms::Controller::Identities ids{"351234", "3.2", "8901", "31026", true};
    controller_->setProvisioning({"+15550199", 2, ""}, [ids] { return ids; });
    controller_->setServiceState(false, true, true);
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(log_->contains("Device has not camped on the network"));
    controller_->setServiceState(true, true, true);
    drain();
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    MmsPduDecoder d(mmsc_->requests()[0].body);
    auto sent = d.decodeMessage(true, false);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->partCount(), 1u);
    EXPECT_EQ(sent->partAt(0)->bodyText(), "351234#8901#31026#3.2");
    EXPECT_TRUE(centre_->sent.empty());  // internal: no client event
    EXPECT_TRUE(fs::exists(controller_->provisioningMarkerPath()));
    EXPECT_NE(controller_->provisioningMarkerPath().find("mms.provisioned.8901"), std::string::npos);
    EXPECT_FALSE(log_->contains("351234"));  // identities stay out of the log

    controller_->setServiceState(true, true, true);
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 1u);
    EXPECT_TRUE(log_->contains("Provisioning request already sent"));
    std::filesystem::remove(controller_->provisioningMarkerPath());
    // A new controller finds no marker now and follows the radio's events to send it again.
    auto again = std::make_shared<mms::Controller>(server_, store_, centre_);
    again->subscribeToEvents();
    again->setProvisioning({"+15550199", 2, ""}, [ids] { return ids; });
    event::global::RATChanged.fire(static_cast<RadioAccessTechnology>(7));
    event::smsevents::smsOnline.fire(true);
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 1u);  // no service-centre address yet
    EXPECT_TRUE(log_->contains("Service center address not available"));
    event::smsevents::smscAddressAvailable.fire();
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 2u);
    EXPECT_TRUE(fs::exists(again->provisioningMarkerPath()));
}

TEST_F(MmsControllerTest, ProvisioningFollowsTheMmsConnectionAndTheSimsRecords) {
    controller_->subscribeToEvents();
    controller_->setConnectionAvailability({0, 0, -5});
    mms::Controller::Identities ids{"351234", "3.2", "8901", "31026", true};
    controller_->setProvisioning({"+15550199", 2, ""}, [ids] { return ids; });
    controller_->setServiceState(true, true, true);
    drain();
    EXPECT_TRUE(log_->contains("Can't use data context"));
    EXPECT_TRUE(mmsc_->requests().empty());
    controller_->setConnectionAvailability({0, 0, 0});  // usable now: the request goes out
    drain();
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    ASSERT_TRUE(fs::exists(controller_->provisioningMarkerPath()));
    // The SIM's records were read again and its marker is gone: the request is sent again.
    fs::remove(controller_->provisioningMarkerPath());
    event::subscriber::info_available.fire();
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 2u);
}

TEST_F(MmsControllerTest, TheCarriersProvisioningRequestCarriesTheSimsIdentities) {
    auto models = std::make_shared<RadioModelsForTests>();
    auto sim = std::make_shared<subscriber_test::FakeSimModel>();
    sim->identities = {{0, "8901"}, {3, "31026"}};
    models->sim = sim;
    setRadioModelsForTests(models);
    controller_->setSettingsLoader([this](MmsCarrierPolicy& policy) {
        policy.provisioningAddress = "+15550199";
        policy.provisioningMessageType = 2;
        return server_;
    });
    controller_->loadMmsSettings();
    controller_->setServiceState(true, true, true);
    drain();
    const std::string marker = controller_->provisioningMarkerPath();
    clearRadioModelsForTests();
    EXPECT_NE(marker.find("mms.provisioned.8901"), std::string::npos);
    EXPECT_TRUE(fs::exists(marker));
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    MmsPduDecoder d(mmsc_->requests()[0].body);
    auto sent = d.decodeMessage(true, false);
    ASSERT_TRUE(sent && sent->partCount() == 1u);
    EXPECT_EQ(sent->partAt(0)->bodyText(), "#8901#31026#");  // no IMEI or OS without a baseband
}

TEST_F(MmsControllerTest, ADownloadDeferredForRoamingTellsTheCentre) {
    controller_->setConnectionAvailability({0, 0, mms::kReasonRoamingOff});
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_EQ(centre_->deferred, std::vector<uint32_t>{0x80000000});
    controller_->setConnectionAvailability({0, 0});  // no MMS entry: ignored
    drain();
    EXPECT_TRUE(log_->contains("Connection vector doesn't contain information for mms data connection"));
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
}

TEST_F(MmsControllerTest, WorkWaitingForTheSingleRadioModeHoldsItsAssertion) {
    std::vector<int64_t> published;
    auto manager = RestAssertionManager<radio_mode_toggle>::create([&](int64_t v) { published.push_back(v); });
    manager->setDefaultValue(RadioSimMode::kUnknown);
    controller_->setAssertionManager(manager);
    controller_->setMmsAllowedOnInternet(false, true);
    controller_->setRadioSimMode(RadioSimMode::kModeTwo, true);
    controller_->sendMessage(8, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(controller_->queueCounts().singleMode, 1u);
    EXPECT_TRUE(controller_->holdsSingleMode());
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kModeOne);
    EXPECT_TRUE(mmsc_->requests().empty());

    controller_->releaseOperationMessages();  // memory pressure: read back from the spool later
    controller_->setRadioSimMode(RadioSimMode::kModeOne, true);  // the radio switched
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{8});
    EXPECT_FALSE(controller_->holdsSingleMode());
    drain();
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kUnknown);
    EXPECT_EQ(published, (std::vector<int64_t>{0, 1, 0}));
}

TEST_F(MmsControllerTest, CarrierSettingsAreReadAtStartAndAfterEachBundleChange) {
    // Made without a centre: what the carrier's settings say decides.
    auto loaded = std::make_shared<mms::Controller>(nullptr, store_, centre_);
    std::shared_ptr<MmsServer> answer = server_;
    int loads = 0, clears = 0;
    loaded->setSettingsLoader(
        [&](MmsCarrierPolicy& policy) {
            ++loads;
            if (answer) {
                policy.mmsAllowedWhileDataRoaming = true;
                policy.maxVoiceCallWaitPeriod = 30;
            }
            return answer;
        },
        [&] { ++clears; });
    drain();
    EXPECT_FALSE(loaded->hasMmsServer());
    loaded->subscribeToEvents();
    drain();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(loaded->hasMmsServer());
    EXPECT_TRUE(loaded->isMmsOperationAllowed());
    EXPECT_TRUE(loaded->isMmsAllowedWhileDataRoaming());
    EXPECT_FALSE(loaded->isMmsAllowedWhileDataOff());
    EXPECT_EQ(loaded->getMaxMessageSize(), server_->maxMessageSize);
    EXPECT_EQ(centre_->configured, std::vector<bool>{true});

    // No change: nothing is read again.
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeNoChange, WirelessTechnologyList{},
                                              BundleTechnologyType{});
    drain();
    EXPECT_EQ(loads, 1);
    // A new carrier without MMS: the override goes, the centre with it, and sends fail at once.
    answer = nullptr;
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange,
                                              WirelessTechnologyList{}, BundleTechnologyType{});
    drain();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(loaded->hasMmsServer());
    EXPECT_EQ(loaded->getMaxMessageSize(), -1);
    EXPECT_FALSE(loaded->isMmsAllowedWhileDataRoaming());
    EXPECT_EQ(centre_->configured, (std::vector<bool>{true, false}));
    loaded->sendMessage(4, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    ASSERT_EQ(centre_->failed.size(), 1u);
    EXPECT_EQ(centre_->failed[0].first, 4u);

    // The network-settings reset: the caller's work is held until the reload ran.
    answer = server_;
    bool done = false;
    loaded->reloadMmsSettings([&] { done = true; });
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(loaded->hasMmsServer());
    EXPECT_EQ(clears, 2);

    // A product without MMS never asks the carrier.
    getProductCapabilities().fSupportsMms = false;
    loaded->reloadMmsSettings();
    drain();
    getProductCapabilities().fSupportsMms = true;
    EXPECT_EQ(loads, 3);
    EXPECT_FALSE(loaded->hasMmsServer());
    EXPECT_TRUE(log_->contains("Device doesn't support MMS"));
}

TEST_F(MmsControllerTest, StartingReadsTheRadioStackAndAsksForConnectionAvailability) {
    std::vector<std::string> reasons;
    boost::signals2::scoped_connection c = event::data::recalculateConnectionAvailability.connect(
        [&](bool force, const char* reason) { reasons.push_back(std::string(force ? "force " : "") + reason); });
    mms::Controller::StartState state;
    state.callActive = state.dataAttached = state.registered = true;
    state.smsOnline = true;
    controller_->setStartStateReader([state] { return state; });
    controller_->subscribeToEvents();
    drain();
    EXPECT_EQ(reasons, std::vector<std::string>{"force MMS Data Context"});
    EXPECT_TRUE(controller_->isDataAttached());
    const auto lines = controller_->dumpLines();
    for (const char* want : {"Registered: true", "SMS service online: true", "SMSC address available: false",
                             "Call wait info: Call active: true Max call wait period: -1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

TEST_F(MmsControllerTest, TheRadioSimModeAndDataUsageComeFromThePropertyServer) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto rest = TVNRestServer::instance();
    rest->execute_async([rest] { rest->start_sync(); });
    drain();
    auto manager = RestAssertionManager<radio_mode_toggle>::create([](int64_t) {});
    manager->setDefaultValue(RadioSimMode::kUnknown);
    controller_->setAssertionManager(manager);
    controller_->setMmsAllowedOnInternet(false, true);
    ASSERT_TRUE(controller_->observeRadioSimModeProperties(TVNRestServer::createLocalConnection()));
    kestros::fku::RestModule radio(kestros::dispatch::Queue::createSerial("radio"), "radio");
    ASSERT_TRUE(radio.connect(TVNRestServer::createLocalConnection()));
    drain();
    // Data in use: a download alone does not take the radio away.
    radio.setProperty(mms::Controller::kDataUsageStatusPath, kestros::qpc::qpc_int64_create(1));
    radio.setProperty(mms::Controller::kRadioSimModePath, kestros::qpc::qpc_int64_create(2));
    drain();
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    EXPECT_FALSE(controller_->holdsSingleMode());
    // A zero mode is no news; idle data lets the download ask for the single mode.
    radio.setProperty(mms::Controller::kRadioSimModePath, kestros::qpc::qpc_int64_create(0));
    radio.setProperty(mms::Controller::kDataUsageStatusPath, kestros::qpc::qpc_int64_create(0));
    drain();
    EXPECT_TRUE(log_->contains("Data usage is idle, checking if SS assertion is required"));
    EXPECT_TRUE(controller_->holdsSingleMode());
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kModeOne);
    EXPECT_TRUE(mmsc_->requests().empty());
    radio.disconnect();
    controller_.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
    drain();
}

TEST(MmsPolicy, AdmissionVerdicts) {
    using mms::MmsPolicyVerdict;
    mms::AdmissionInputs usable;
    usable.mmsOperationAllowed = true;
    usable.dataContextUsable = true;
    auto with = [](mms::AdmissionInputs in, auto f) {
        f(in);
        return in;
    };
    const auto notAllowed = with(usable, [](auto& i) { i.mmsOperationAllowed = false; });
    const auto noData = with(usable, [](auto& i) { i.dataContextUsable = false; });
    const auto inCall = with(noData, [](auto& i) {
        i.callActive = true;
        i.maxCallWaitPeriod = 0;
    });
    const auto overInternet = with(noData, [](auto& i) {
        i.internetAvailable = i.mmsAllowedOnInternet = i.radioSimModeSwitchable = i.radioSimModeTwo = true;
        i.fetchDeferred = true;
    });
    const auto singleMode = with(usable, [](auto& i) {
        i.radioSimModeSwitchable = i.radioSimModeTwo = i.mmsAllowedWhileDataRoaming = true;
    });
    const auto singleHeld = with(singleMode, [](auto& i) { i.singleModeHeld = true; });
    const auto deferring = with(usable, [](auto& i) { i.fetchDeferred = true; });
    const struct {
        const char* name;
        mms::AdmissionInputs in;
        MmsPolicyVerdict mo, moRetry, mt;
    } cases[] = {
        {"usable", usable, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed},
        {"not allowed", notAllowed, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject},
        {"no data", noData, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Defer},
        {"in a call", inCall, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Defer},
        {"over internet", overInternet, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed,
         MmsPolicyVerdict::Proceed},
        {"single mode", singleMode, MmsPolicyVerdict::WaitForSingleMode, MmsPolicyVerdict::WaitForSingleMode,
         MmsPolicyVerdict::WaitForSingleMode},
        {"single mode held", singleHeld, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed,
         MmsPolicyVerdict::Proceed},
        {"user defers", deferring, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Defer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mms::moPolicy(c.in, false), c.mo);
        EXPECT_EQ(mms::moPolicy(c.in, true), c.moRetry);
        EXPECT_EQ(mms::mtPolicy(c.in), c.mt);
    }
    EXPECT_EQ(mms::connectionTypeFor(overInternet), mms::kDataConnectionInternet);
    EXPECT_EQ(mms::connectionTypeFor(usable), mms::kDataConnectionMMS);
}

TEST(MmsSendProgress, ReportsSmallStepsAtFirstThenEveryTenPoints) {
    mms::SendProgress p(1000);
    std::vector<int> reported;
    for (uint64_t written : {50, 80, 120, 200, 1000}) {
        if (auto percent = p.update(written)) reported.push_back(*percent);
    }
    EXPECT_EQ(reported, (std::vector<int>{5, 8, 20, 100}));
    EXPECT_FALSE(mms::SendProgress(0).update(10));
}

TEST(MmsPolicy, ProvisioningCharsetAndLocations) {
    EXPECT_EQ(mms::provisioningBody("", "1", "2", "3", "4"), "1#2#3#4");
    EXPECT_EQ(mms::provisioningBody("", "1", "", "3", "4"), "1##3#4");
    EXPECT_EQ(mms::provisioningBody("imei, os", "1", "2", "3", "4"), "1#4");
    EXPECT_EQ(mms::provisioningBody("REG#imsi##iccid x", "1", "", "3", "4"), "REG#3##x");
    EXPECT_EQ(mms::defaultCharsetForEncoding(1058), 36u);
    EXPECT_EQ(mms::defaultCharsetForEncoding(2368), 36u);
    EXPECT_EQ(mms::defaultCharsetForEncoding(-1), 106u);
    EXPECT_EQ(mms::locationWithoutQuery("http://h/m?id=1?x"), "http://h/m");
    EXPECT_EQ(mms::locationWithoutQuery("http://h/m"), "http://h/m");
}

}  // namespace
