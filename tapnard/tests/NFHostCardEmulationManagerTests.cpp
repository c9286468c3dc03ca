// The host applets, the emulation count and the exchange with a reader: scripted applets and
// readers for the routing, the simulated controller's readers under the hardware manager.
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"

namespace tapnard {
namespace {

using kestros::nfc::Bytes;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

Bytes hex(std::string_view text) { return *kestros::nfc::bytesFromHex(text); }
std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Answers a SELECT of its own name with "<name> 9000" bytes (its tag) and every other command with
// its tag and the instruction; records what it heard.
class ScriptedApplet final : public NFHostCardAppletInterface {
public:
    ScriptedApplet(std::string name, Lines* heard, Bytes acceptsSelect, uint8_t tag, bool payment = false)
        : name_(std::move(name)), heard_(heard), acceptsSelect_(std::move(acceptsSelect)), tag_(tag), payment_(payment) {}
    std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) override {
        const bool take = acceptsSelect_.empty() || command.payload() == acceptsSelect_;
        heard_->push_back(name_ + " select" + (take ? "" : " declined"));
        if (!take) return std::nullopt;
        const Bytes answer = {tag_, 0x90, 0x00};
        return NFResponseAPDU::responseWithData(answer);
    }
    std::optional<NFResponseAPDU> handleAPDU(const std::optional<NFCommandAPDU>& command) override {
        heard_->push_back(name_ + " apdu " + (command ? std::to_string(command->instruction()) : "none"));
        if (!command || command->instruction() == 0xEE) return std::nullopt;
        const Bytes answer = {tag_, command->instruction(), 0x90, 0x00};
        return NFResponseAPDU::responseWithData(answer);
    }
    void handleDeselect() override { heard_->push_back(name_ + " deselect"); }
    void setManager(std::weak_ptr<NFHostCardEmulationManager> manager) override {
        heard_->push_back(name_ + (manager.lock() ? " managed" : " unmanaged"));
    }
    bool respondsToSupportPayment() const override { return payment_; }
    void supportPayment(bool enabled) override { heard_->push_back(name_ + " payment " + std::to_string(int(enabled))); }

private:
    std::string name_;
    Lines* heard_;
    Bytes acceptsSelect_;
    uint8_t tag_;
    bool payment_;
};

// A reader that sends its commands and then leaves; blocks between them when told to, until the
// test hands over the next one.
class ScriptedReader final : public NFHostCardEmulationDeviceHandleInteface {
public:
    explicit ScriptedReader(std::vector<Bytes> commands, bool waitForEach = false)
        : commands_(commands.begin(), commands.end()), waitForEach_(waitForEach) {}
    std::optional<Bytes> readAPDU() override {
        std::unique_lock l(lock_);
        ++reads_;
        changed_.notify_all();
        if (waitForEach_) changed_.wait(l, [&] { return released_ > 0 || commands_.empty(); });
        if (commands_.empty()) return std::nullopt;
        if (waitForEach_) --released_;
        Bytes next = commands_.front();
        commands_.pop_front();
        return next;
    }
    bool sendAPDU(const Bytes& data) override {
        std::lock_guard l(lock_);
        sent.push_back(hexOf(data));
        return true;
    }
    void release() {
        std::lock_guard l(lock_);
        ++released_;
        changed_.notify_all();
    }
    bool waitForRead(int n) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, 5s, [&] { return reads_ >= n; });
    }
    Lines sent;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Bytes> commands_;
    bool waitForEach_;
    int released_ = 0;
    int reads_ = 0;
};

// The level of the first captured line that contains text; -1 when none does.
int levelOf(const kestros::log::CaptureSink& sink, const std::string& text) {
    auto messages = sink.messages();
    auto levels = sink.priorities();
    for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
        if (messages[i].find(text) != std::string::npos) return levels[i];
    return -1;
}

const Bytes kSelectA = hex("00A4040005A0000000AA");
const Bytes kSelectB = hex("00A4040005B0000000BB");

class NFHostCardEmulationManagerTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<NFHostCardEmulationManager> makeManager() {
        return NFHostCardEmulationManager::init([this](bool enabled) {
            switches.push_back(enabled ? "on" : "off");
            return !refuse;
        });
    }
    std::shared_ptr<ScriptedApplet> applet(std::string name, Bytes select, uint8_t tag, bool payment = false) {
        return std::make_shared<ScriptedApplet>(std::move(name), &heard, std::move(select), tag, payment);
    }
    Lines heard;
    Lines switches;
    bool refuse = false;
};

// ---- the exchange -------------------------------------------------------------------------------

TEST_F(NFHostCardEmulationManagerTest, CommandsGoToTheAppletThatTookTheLastSelect) {
    struct Case {
        const char* name;
        std::vector<Bytes> commands;
        Lines sent;
        Lines heard;
    };
    const Bytes read = hex("80CA000001AA");
    const std::vector<Case> cases = {
        {"first declines, second takes, later commands stay",
         {kSelectB, read, hex("80CB000001BB")},
         {"B19000", "B1CA9000", "B1CB9000"},
         {"a select declined", "b select", "b apdu 202", "b apdu 203", "b deselect"}},
        {"the first applet that takes keeps every command",
         {kSelectA, read},
         {"A19000", "A1CA9000"},
         {"a select", "a apdu 202", "a deselect"}},
        {"a second select deselects before the applets are asked again",
         {kSelectA, kSelectB, read},
         {"A19000", "B19000", "B1CA9000"},
         {"a select", "a deselect", "a select declined", "b select", "b apdu 202", "b deselect"}},
        {"a non-select first command ends the exchange unanswered", {read, kSelectA}, {}, {}},
        {"a select nobody takes answers not found and ends",
         {hex("00A4040003C0C0C0"), read},
         {"6A82"},
         {"a select declined", "b select declined"}},
        {"an unparsable command and an unanswered one get an empty buffer",
         {kSelectA, hex("80"), hex("80EE000001DD")},
         {"A19000", "", ""},
         {"a select", "a apdu none", "a apdu 238", "a deselect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager();
        manager->addApplet(applet("a", kSelectA.size() ? Bytes(kSelectA.begin() + 5, kSelectA.end()) : Bytes{}, 0xA1));
        manager->addApplet(applet("b", Bytes(kSelectB.begin() + 5, kSelectB.end()), 0xB1));
        heard.clear();
        logs().clear();
        auto reader = std::make_shared<ScriptedReader>(c.commands);
        manager->runHostCardEmulation(reader, false);
        EXPECT_EQ(reader->sent, c.sent);
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(logs().contains("Failed to find suitable applet"), c.sent == Lines{"6A82"});
    }
}

TEST_F(NFHostCardEmulationManagerTest, WithNoAppletTheFirstSelectIsAnsweredNotFound) {
    auto manager = makeManager();
    auto reader = std::make_shared<ScriptedReader>(std::vector<Bytes>{kSelectA, hex("80CA000001AA")});
    manager->runHostCardEmulation(reader, false);
    EXPECT_THAT(reader->sent, ElementsAre("6A82"));
    EXPECT_EQ(levelOf(logs(), "Failed to find suitable applet"), 6);
}

TEST_F(NFHostCardEmulationManagerTest, OnlyAppletsThatAskHearThePaymentFlagBeforeEachSelect) {
    auto manager = makeManager();
    manager->addApplet(applet("a", Bytes(kSelectA.begin() + 5, kSelectA.end()), 0xA1, true));
    manager->addApplet(applet("b", {}, 0xB1));
    heard.clear();
    manager->runHostCardEmulation(std::make_shared<ScriptedReader>(std::vector<Bytes>{kSelectB}), true);
    EXPECT_THAT(heard, ElementsAre("a payment 1", "a select declined", "b select", "b deselect"));
}

// The exchange reads with no manager lock held: registration, counts and switching go on while
// the reader waits in the field, and an applet added meanwhile is offered the next SELECT.
TEST_F(NFHostCardEmulationManagerTest, TheManagerServesItsClientsWhileAReaderStaysInTheField) {
    auto manager = makeManager();
    auto reader = std::make_shared<ScriptedReader>(std::vector<Bytes>{kSelectB, hex("80CA000001AA")}, true);
    auto exchange = std::async(std::launch::async, [&] { manager->runHostCardEmulation(reader, false); });
    ASSERT_TRUE(reader->waitForRead(1));

    auto late = applet("late", {}, 0xC1);
    auto added = std::async(std::launch::async, [&] {
        manager->addApplet(late);
        return manager->startEmulation() && manager->count() == 1 && manager->containsApplet(late);
    });
    ASSERT_EQ(added.wait_for(5s), std::future_status::ready) << "blocked behind the reader";
    EXPECT_TRUE(added.get());

    reader->release();
    reader->release();
    ASSERT_EQ(exchange.wait_for(5s), std::future_status::ready);
    EXPECT_THAT(reader->sent, ElementsAre("C19000", "C1CA9000"));
}

// ---- applets and the emulation count ------------------------------------------------------------

TEST_F(NFHostCardEmulationManagerTest, AppletsKnowTheirManagerWhileTheyAreRegistered) {
    auto manager = makeManager();
    auto a = applet("a", {}, 0xA1);
    auto b = applet("b", {}, 0xB1);
    manager->addApplet(a);
    manager->addApplet(b);
    EXPECT_EQ(manager->count(), 2u);
    EXPECT_TRUE(manager->containsApplet(b));
    manager->removeApplet(a);
    EXPECT_FALSE(manager->containsApplet(a));
    EXPECT_THAT(heard, ElementsAre("a managed", "b managed", "a unmanaged"));
    EXPECT_THAT(switches, IsEmpty()) << "another applet remains";
}

TEST_F(NFHostCardEmulationManagerTest, TheFirstStartAndTheLastStopSwitchHostEmulation) {
    auto manager = makeManager();
    auto a = applet("a", {}, 0xA1);
    manager->addApplet(a);
    EXPECT_TRUE(manager->stopEmulation()) << "nothing started";
    EXPECT_THAT(switches, IsEmpty());
    EXPECT_TRUE(manager->startEmulation());
    EXPECT_TRUE(manager->startEmulation());
    EXPECT_TRUE(manager->stopEmulation());
    EXPECT_EQ(manager->emulationCount(), 1u);
    EXPECT_THAT(switches, ElementsAre("on"));
    EXPECT_TRUE(manager->stopEmulation());
    EXPECT_EQ(manager->emulationCount(), 0u);
    EXPECT_THAT(switches, ElementsAre("on", "off"));

    // The last applet's removal switches off whatever the count.
    EXPECT_TRUE(manager->startEmulation());
    EXPECT_TRUE(manager->startEmulation());
    manager->removeApplet(a);
    EXPECT_EQ(manager->emulationCount(), 0u);
    EXPECT_THAT(switches, ElementsAre("on", "off", "on", "off"));
}

TEST_F(NFHostCardEmulationManagerTest, ARefusedSwitchLeavesTheCountAsItWas) {
    auto manager = makeManager();
    refuse = true;
    EXPECT_FALSE(manager->startEmulation());
    EXPECT_EQ(manager->emulationCount(), 0u);
    refuse = false;
    ASSERT_TRUE(manager->startEmulation());
    refuse = true;
    EXPECT_FALSE(manager->stopEmulation());
    EXPECT_EQ(manager->emulationCount(), 1u);
}

// ---- under the hardware manager, with the simulated controller's readers ------------------------

class NFHostCardEmulationReaderTest : public NFHostCardEmulationManagerTest {
protected:
    void SetUp() override {
        NFHostCardEmulationManagerTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario);
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        hardware = NFHardwareManager::init();
        hardware->start();
        drain();
    }
    void TearDown() override {
        hardware->stop();
        drain();
        hardware.reset();
        drain();
        kestros::qpc::testing::useInProcessTransport(false);
        NFHostCardEmulationManagerTest::TearDown();
    }
    Lines responses() {
        Lines out;
        for (const auto& r : DriverSimulator::shared().readerResponses()) out.push_back(hexOf(r));
        return out;
    }
    std::shared_ptr<NFHardwareManager> hardware;
};

TEST_F(NFHostCardEmulationReaderTest, AReaderIsServedByTheHostAppletsUntilItLeaves) {
    auto hce = hardware->hostCardEmulationManager();
    hce->addApplet(applet("a", {}, 0xA1));
    ASSERT_TRUE(hce->startEmulation());
    EXPECT_EQ(hardware->routingTable().host, 2);
    const int32_t sessions = hardware->driverWrapper()->sessionCount();

    ASSERT_TRUE(DriverSimulator::shared().readerArrives({kSelectA, hex("80CA000001AA")}));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_THAT(responses(), ElementsAre("A19000", "A1CA9000"));
    EXPECT_THAT(heard, ElementsAre("a managed", "a select", "a apdu 202", "a deselect"));
    EXPECT_TRUE(logs().contains("Failed to read APDU from remote device")) << "the reader left";
    EXPECT_EQ(hardware->driverWrapper()->sessionCount(), sessions) << "the exchange's driver session is closed";

    ASSERT_TRUE(hce->stopEmulation());
    EXPECT_EQ(hardware->routingTable().host, 0);
}

// A card-emulation session among the host applets still holds the controller when it loses power.
TEST_F(NFHostCardEmulationReaderTest, SleepReportsAHostAppletAsASessionStillOpen) {
    // The first client loads the hardware, which starts watching sleep.
    auto identity = kestros::qpc::testing::selfIdentity();
    identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto connection = kestros::qpc::ObjectConnection::toService(kNFHardwareManagerServiceName);
    ASSERT_TRUE(connection);
    connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
    connection->resume();
    drain();
    ASSERT_TRUE(hardware->driverWrapper()->powersOffOnSleep());

    auto& power = kestros::device::PowerController::shared();
    power.simulateSleep();
    drain();
    EXPECT_FALSE(logs().contains("Session still open")) << "nothing open";
    power.simulatePowerOn();
    drain();

    hardware->hostCardEmulationManager()->addApplet(applet("a", {}, 0xA1));
    power.simulateSleep();
    drain();
    EXPECT_TRUE(logs().contains("Session still open"));
    power.simulatePowerOn();
    connection->invalidate();
    drain();
}

// The channel to a reader whose controller is closed: nothing to read, nothing sent, each logged.
TEST_F(NFHostCardEmulationReaderTest, AChannelWithoutAnOpenDriverFailsAndSaysSo) {
    ASSERT_FALSE(hardware->driverWrapper()->isDriverOpen());
    for (auto driver : {hardware->driverWrapper(), std::shared_ptr<NFDriverWrapper>()}) {
        SCOPED_TRACE(driver ? "closed driver" : "no driver");
        logs().clear();
        NFHostCardEmulationDeviceHandle channel(driver, nullptr);
        EXPECT_FALSE(channel.readAPDU());
        EXPECT_EQ(levelOf(logs(), "Failed to read APDU from remote device"), 4);
        EXPECT_FALSE(channel.sendAPDU({0x90, 0x00}));
        EXPECT_EQ(levelOf(logs(), "Failed to initiate send of data"), 3);
    }
}

// A reader's exchange that starts after its driver closed leaves it closed: it holds the
// controller only by joining a session that keeps it open.
TEST_F(NFHostCardEmulationReaderTest, AnExchangeOnAClosedDriverDoesNotOpenItAgain) {
    ASSERT_FALSE(hardware->driverWrapper()->isDriverOpen());
    const auto opens = DriverSimulator::shared().counts().open;
    auto channel = std::make_shared<NFHostCardEmulationDeviceHandle>(hardware->driverWrapper(), nullptr);
    hardware->hostCardEmulationManager()->runHostCardEmulation(channel, false);
    EXPECT_EQ(DriverSimulator::shared().counts().open, opens);
    EXPECT_FALSE(hardware->driverWrapper()->isDriverOpen());
    EXPECT_EQ(hardware->driverWrapper()->sessionCount(), 0);
}

TEST_F(NFHostCardEmulationReaderTest, WithoutAppletsTheReaderHearsNotFound) {
    ASSERT_TRUE(hardware->hostCardEmulationManager()->startEmulation());
    ASSERT_TRUE(DriverSimulator::shared().readerArrives({kSelectA}));
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    EXPECT_THAT(responses(), ElementsAre("6A82"));
    EXPECT_TRUE(hardware->hostCardEmulationManager()->stopEmulation());
}

// ---- on worker threads --------------------------------------------------------------------------

class NFHostCardEmulationThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario);
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        hardware = NFHardwareManager::init();
        hardware->start();
    }
    void TearDown() override {
        DriverSimulator::shared().readerLeaves();
        hardware->stop();
        hardware.reset();
        kestros::qpc::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    // Polls what changes on the daemon's own threads, bounded.
    template <class F>
    bool eventually(F done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return done();
    }
    std::shared_ptr<NFHardwareManager> hardware;
    Lines heard;
};

// The exchange keeps the controller open while it waits for the reader: the host route going off
// meanwhile must not close the driver under the blocked read.
TEST_F(NFHostCardEmulationThreadedTest, TheDriverStaysOpenWhileAReaderIsInTheField) {
    auto hce = hardware->hostCardEmulationManager();
    auto wrapper = hardware->driverWrapper();
    ASSERT_TRUE(eventually([&] { return hardware->isRunning(); }));
    const int32_t idle = wrapper->sessionCount();
    hce->addApplet(std::make_shared<ScriptedApplet>("a", &heard, Bytes{}, 0xA1));
    ASSERT_TRUE(hce->startEmulation());
    const int32_t routed = wrapper->sessionCount();

    ASSERT_TRUE(DriverSimulator::shared().readerArrives({}));  // stays until told to go
    ASSERT_TRUE(eventually([&] { return wrapper->sessionCount() == routed + 1; }))
        << "the exchange holds no driver session";

    ASSERT_TRUE(hce->stopEmulation());
    EXPECT_EQ(hardware->routingTable().host, 0);
    EXPECT_TRUE(wrapper->isDriverOpen()) << "closed under the blocked read";

    DriverSimulator::shared().readerLeaves();
    EXPECT_TRUE(eventually([&] { return wrapper->sessionCount() == idle; }))
        << "the exchange's driver session is closed when the reader goes";
    EXPECT_THAT(heard, ElementsAre("a managed"));
}

}  // namespace
}  // namespace tapnard
