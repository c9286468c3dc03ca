// The device registry: the launch address's products, the devices it starts, unenrolment; the
// phone device's wake through the relay.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Session/DALKSMessageProtocol.h"
#include "PeltoDiagnostics/Session/DARemoteLKSDevice.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
using Products = DADeviceManager::ProductSet;

// A device of a product that is not this device's class (the manager never starts it).
class ProductDevice final : public DADeviceProtocol {
public:
    explicit ProductDevice(std::string product) : product_(std::move(product)) {}
    std::string serialNumber() override { return "F0000001"; }
    std::string productClass() override { return product_; }
    std::string userAssignedName() override { return "test"; }
    std::string description() override { return product_; }
    bool startClientStatusLoop() override {
        ++started;
        return true;
    }
    void endClientStatusLoopWithCompletion(std::function<void()> completion) override {
        ++ended;
        if (completion) completion();
    }
    DADevicePtr parentDevice() const override { return nullptr; }
    void setParentDevice(std::weak_ptr<DADeviceProtocol>) override {}
    std::vector<DADevicePtr> childDevices() const override { return {}; }
    void setChildDevices(std::vector<DADevicePtr>) override {}
    std::shared_ptr<DADisplayProtocol> display() const override { return nullptr; }
    void setDisplay(std::weak_ptr<DADisplayProtocol>) override {}
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

private:
    std::string product_;
};

TEST(DADeviceManagerBitFields, SafeSegmentsAndTheirProducts) {
    struct Case {
        std::optional<std::string> text;
        bool safe;
        Products products;
    };
    const Products all = {"Handrel", "Tunel touch", "Tabrel", "Quillon Telvista", "Quillon Vantle"};
    const Case cases[] = {
        {"1F", true, all},
        {"40000000", true, {}},
        {"80000010", true, {}},
        {"10", true, {"Quillon Vantle"}},
        {"1x3", true, {"Handrel"}},  // the digits before the other character count
        {"x1", false, {}},
        {"1x", false, {"Handrel"}},
        {"123456789", false, {}},  // past 32 bits the high bits are set
        {"", false, {}},
        {std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(DADeviceManager::isStringSafeForBitField(c.text), c.safe);
        EXPECT_EQ(DADeviceManager::productsFromBitFieldHexString(c.text, std::nullopt), c.products);
    }
    EXPECT_EQ(DADeviceManager::productsFromBitFieldHexString("1F", std::vector<std::string>{"Tabrel", "Other"}),
              Products{"Tabrel"});
}

TEST(DADeviceManagerBitFields, LaunchAddressChoosesTheProducts) {
    struct Case {
        std::optional<std::string> url;
        Products required;
        Products involved;
    };
    const Case cases[] = {
        {std::nullopt, {}, {"Handrel", "Quillon Vantle"}},
        {"peltodiag://launch/1F", {"Handrel", "Quillon Vantle"}, {"Handrel", "Quillon Vantle"}},
        {"peltodiag://launch/10/01", {"Quillon Vantle"}, {"Handrel", "Quillon Vantle"}},
        {"peltodiag://launch/40000000", {}, {"Handrel", "Quillon Vantle"}},
        // An unsafe segment falls back to every available product.
        {"peltodiag://launch/zz/10", {}, {"Handrel", "Quillon Vantle"}},
        {"peltodiag://launch/10/zz", {}, {"Handrel", "Quillon Vantle"}},
        {"peltodiag://launch/../10", {}, {"Handrel", "Quillon Vantle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        DADeviceManager manager;
        manager.addDevice(std::make_shared<ProductDevice>("Quillon Vantle"));
        manager.addDevice(std::make_shared<ProductDevice>("Handrel"));
        manager.setUrl(c.url);
        EXPECT_EQ(manager.requiredProducts(), c.required);
        EXPECT_EQ(manager.involvedProducts(), c.involved);
    }
}

TEST(DADeviceManagerBitFields, OneDeviceIsRequiredAndDuplicatesAreSeen) {
    DADeviceManager one;
    auto watch = std::make_shared<ProductDevice>("Quillon Vantle");
    one.setParentDevice(watch);
    one.addDevice(watch);
    EXPECT_EQ(one.devices().size(), 1u);
    EXPECT_EQ(one.requiredProducts(), Products{"Quillon Vantle"});
    EXPECT_EQ(one.involvedProducts(), Products{"Quillon Vantle"});
    EXPECT_FALSE(one.multipleProducts());

    DADeviceManager two;
    two.addDevice(std::make_shared<ProductDevice>("Handrel"));
    two.addDevice(std::make_shared<ProductDevice>("Handrel"));
    two.setUrl("peltodiag://launch/01");
    EXPECT_TRUE(two.multipleProducts());
    EXPECT_TRUE(two.multipleOfSingleProduct());
}

// The kind filter, children and the 15 s give-up are tested against running sessions (SessionCommandTests).

// The relay service: answers "wakeDevice" as it is told.
struct FakeRelay final : DALKSMessageProtocol {
    void sendLKSMessage(Value message, bool expectsPeerResponse, std::function<void(bool, Value)> reply) override {
        messages.push_back(message);
        if (answer) reply(*answer, Value::dictionary({}));
        else held = std::move(reply);  // never answers
    }
    std::optional<bool> answer;
    std::vector<Value> messages;
    std::function<void(bool, Value)> held;
};

struct RelayListener final : kestros::qpc::ListenerDelegate {
    explicit RelayListener(std::shared_ptr<FakeRelay> r) : relay(std::move(r)) {}
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(DALKSMessageInterface());
        c->setExportedObject<DALKSMessageProtocol>(relay);
        c->resume();
        return true;
    }
    std::shared_ptr<FakeRelay> relay;
};

class RemoteDeviceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void serve(std::shared_ptr<FakeRelay> relay) {
        relay_ = relay;
        delegate_ = std::make_shared<RelayListener>(relay);
        listener_ = kestros::qpc::ObjectListener::forService(name_);
        ASSERT_TRUE(listener_);
        listener_->setDelegate(delegate_);
        listener_->resume();
    }
    std::shared_ptr<RelayListener> delegate_;
    void TearDown() override {
        if (listener_) listener_->invalidate();
        ThreadedDeviceTest::TearDown();
    }
    std::string name_ = "com.quillon.handrosdiagnosticsd.test";
    std::shared_ptr<FakeRelay> relay_;
    kestros::qpc::ObjectListener::Ptr listener_;
};

kestros::lks::PairedDeviceRecord phone() {
    kestros::lks::PairedDeviceRecord r;
    r.pairingID = "P1";
    r.name = "Ann's phone";
    r.serialNumber = "C39PHONE0001";
    r.localizedModel = "Handrel";
    r.productType = "Handrel7,1";
    r.materials = {{2, 6}};
    return r;
}

TEST_F(RemoteDeviceTest, WakeAnsweredStartsThePhone) {
    auto relay = std::make_shared<FakeRelay>();
    relay->answer = true;
    serve(relay);
    auto device = DARemoteLKSDevice::initWithPeltregDevice(phone());
    device->setRelayServiceName(name_);
    EXPECT_TRUE(device->startClientStatusLoop());
    ASSERT_EQ(relay->messages.size(), 1u);
    EXPECT_EQ(relay->messages[0].getString("messageName"), "wakeDevice");
    EXPECT_EQ(device->description(), DALocalizedString("42_CASE") + " - " + DALocalizedString("STAINLESS_STEEL") +
                                         " - C39PHONE0001");
}

TEST_F(RemoteDeviceTest, FailedOrUnansweredWakeIsNotAStart) {
    auto capture = DALogCapture::install();
    auto relay = std::make_shared<FakeRelay>();
    relay->answer = false;
    serve(relay);
    auto device = DARemoteLKSDevice::initWithPeltregDevice(phone());
    device->setRelayServiceName(name_);
    EXPECT_FALSE(device->startClientStatusLoop());
    EXPECT_TRUE(capture->contains("[ERROR LKS] Unable to start run loop on remote device"));

    relay->answer.reset();
    std::atomic<bool> done{false};
    std::thread drive([&] {
        while (!done) {
            clock().advance(std::chrono::milliseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_FALSE(device->startClientStatusLoop());
    done = true;
    drive.join();

    // No relay at all.
    auto lonely = DARemoteLKSDevice::initWithPeltregDevice(phone());
    lonely->setRelayServiceName("com.quillon.handrosdiagnosticsd.absent");
    EXPECT_FALSE(lonely->startClientStatusLoop());
}

}  // namespace
}  // namespace diagnostics
