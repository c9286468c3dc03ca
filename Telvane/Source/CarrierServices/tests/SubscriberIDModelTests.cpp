// The subscriber identity: ICCID or MEID by bundle type, "Change" then "Available", set-ups that
// must change nothing, and no identity in any log line.
#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/CarrierServices/tests/LogCapture.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

constexpr const char* kIccid = "8901410321111851072";
constexpr const char* kMeid = "A10000009296F2";

class SubscriberIDModelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        for (const char* name : {"subscr", "evt"}) makeStaticLogger(name).setLevel(fku::level::kTrace);
        connection_ = event::global::subscriberIdInfo.connect(
            [this](subscriber::SubscriberIDInfo info, SubscriberIdentityText id) { fired_.emplace_back(info, id.text); });
    }
    void TearDown() override {
        connection_.disconnect();
        model_.reset();
        drain();
        DeviceTest::TearDown();
    }
    void start(SubscriberIDModel::ActivationService service) {
        model_ = SubscriberIDModel::create(std::move(service));
        drain();
    }
    void setup(BundleChangeType change, BundleTechnologyType type) {
        event::carrier::carrier_bundle_setup.fire(change, WirelessTechnologyList{}, type);
        drain();
    }

    std::optional<Value> info_ = Value::dictionary(
        {{"IntegratedCircuitCardIdentity", Value(kIccid)}, {"MobileEquipmentIdentifier", Value(kMeid)}});
    std::shared_ptr<carrier_services_testing::CapturingWriter> log_ =
        std::make_shared<carrier_services_testing::CapturingWriter>();
    std::shared_ptr<SubscriberIDModel> model_;
    std::vector<std::pair<subscriber::SubscriberIDInfo, std::string>> fired_;
    boost::signals2::connection connection_;
};

TEST_F(SubscriberIDModelTest, ChangeThenAvailableAndKeptOnMissingInput) {
    start([this] { return info_; });
    EXPECT_EQ(model_->getSubscriberID(), "");
    setup(BundleChangeType::kBundleChangeTypeInitialSetUp, kBundleTechnologySimBased);
    setup(BundleChangeType::kBundleChangeTypeUpdate, kBundleTechnologySimBased);
    ASSERT_EQ(fired_.size(), 2u);
    EXPECT_EQ(fired_[0], std::make_pair(subscriber::kSubscriberIDChange, std::string(kIccid)));
    EXPECT_EQ(fired_[1], std::make_pair(subscriber::kSubscriberIDAvailable, std::string(kIccid)));

    // Set-ups that change nothing and fire nothing.
    struct Case {
        const char* name;
        BundleChangeType change;
        BundleTechnologyType type;
        std::optional<Value> info;
    };
    const Case cases[] = {
        {"setup error", BundleChangeType::kBundleChangeTypeSetupError, kBundleTechnologyCarrierIDBased, info_},
        {"unknown change", BundleChangeType::kBundleChangeTypeUnknown, kBundleTechnologyCarrierIDBased, info_},
        {"unknown bundle type", BundleChangeType::kBundleChangeTypeCarrierChange, kBundleTechnologyTypeUnknown, info_},
        {"no activation info", BundleChangeType::kBundleChangeTypeCarrierChange, kBundleTechnologyCarrierIDBased,
         std::nullopt},
        {"no MEID", BundleChangeType::kBundleChangeTypeCarrierChange, kBundleTechnologyCarrierIDBased,
         Value::dictionary({{"IntegratedCircuitCardIdentity", Value(kIccid)}})},
        {"ICCID not text", BundleChangeType::kBundleChangeTypeCarrierChange, kBundleTechnologySimBased,
         Value::dictionary({{"IntegratedCircuitCardIdentity", Value(7)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info_ = c.info;
        setup(c.change, c.type);
        EXPECT_EQ(fired_.size(), 2u);
        EXPECT_EQ(model_->getSubscriberID(), kIccid);
    }

    info_ = Value::dictionary({{"MobileEquipmentIdentifier", Value(kMeid)}});
    setup(BundleChangeType::kBundleChangeTypeOverrideSwitch, kBundleTechnologyCarrierIDBased);
    ASSERT_EQ(fired_.size(), 3u);
    EXPECT_EQ(fired_[2], std::make_pair(subscriber::kSubscriberIDChange, std::string(kMeid)));
    EXPECT_EQ(model_->getSubscriberID(), kMeid);
    EXPECT_FALSE(log_->contains(kIccid));
    EXPECT_FALSE(log_->contains(kMeid));
    EXPECT_TRUE(log_->contains("subscriber_id_info"));
    EXPECT_TRUE(log_->contains("Going to use the derived identity"));
}

TEST_F(SubscriberIDModelTest, WithoutActivationServiceIdentityStaysEmpty) {
    auto names = std::make_shared<carrier_services_testing::NameCapture>();
    FNKLogServer::instance()->addWriter(names);
    start(nullptr);
    setup(BundleChangeType::kBundleChangeTypeInitialSetUp, kBundleTechnologySimBased);
    EXPECT_TRUE(fired_.empty());
    EXPECT_EQ(model_->getSubscriberID(), "");
    EXPECT_TRUE(log_->contains("Subscriver service unavailable"));
    EXPECT_TRUE(names->has("SubscriberIDModel"));
}

}  // namespace
