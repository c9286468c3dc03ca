#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/MavServiceDriver.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qmi;

namespace {

struct RecordingTarget : ATCommandTarget {
    explicit RecordingTarget(kestros::dispatch::QueuePtr q) : queue(std::move(q)) {}
    std::vector<std::string> calls;
    void dialATCommandEmergencyCall(const CallInfo& info, uint8_t bb) override {
        calls.push_back("emergency " + info.phoneNumber + " " + toString(info.phoneNumberType) + " bb" + std::to_string(bb));
    }
    void checkCivicLocationAndDial(const CallInfo& info, uint8_t originated, uint8_t bb) override {
        calls.push_back("dial " + info.phoneNumber + " " + toString(info.phoneNumberType) + " from" +
                        std::to_string(originated) + " bb" + std::to_string(bb));
    }
    void answerATCommandCall(const CallInfo& info) override { calls.push_back("answer " + std::to_string(info.callId)); }
    void endATCommandCall(const CallInfo& info) override { calls.push_back("end " + std::to_string(info.callId)); }
    kestros::dispatch::QueuePtr targetQueue() const override { return queue; }
    kestros::dispatch::QueuePtr queue;
};

Message indication(std::vector<Tlv> tlvs) { return Message{MavServiceDriver::kCallCommandIndication, std::move(tlvs)}; }
Tlv origination(uint8_t bb, bool emergency, const std::string& number, int lengthByte = -1) {
    Tlv t{0x10, {bb, 0, 0, static_cast<uint8_t>(emergency ? 1 : 0), 0, 1, 0,
                 static_cast<uint8_t>(lengthByte < 0 ? number.size() : lengthByte)}};
    for (char c : number) t.value.push_back(static_cast<uint8_t>(c));
    return t;
}

class MavServiceDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        fake = FakeBaseband::create("ims", 230);
        target = std::make_shared<RecordingTarget>(kestros::dispatch::Queue::createSerial("CallController"));
        driver = MavServiceDriver::create(target);
        drain();
    }
    void TearDown() override {
        driver.reset();
        fake->detachFromEndpoint();
        DeviceTest::TearDown();
    }
    std::shared_ptr<FakeBaseband> fake;
    std::shared_ptr<RecordingTarget> target;
    std::shared_ptr<MavServiceDriver> driver;
};

TEST_F(MavServiceDriverTest, EnablesTheCommandIndicationsOnStart) {
    auto reqs = fake->requests();
    ASSERT_EQ(reqs.size(), 1u);
    // request 4, TLV 01 length 1 value 1
    EXPECT_EQ(toHex(reqs[0].bytes), "04000400" "01010001");
}

TEST_F(MavServiceDriverTest, CommandsBecomeCallOperations) {
    fake->inject(indication({origination(4, true, "911")}));
    fake->inject(indication({origination(5, false, "4085551212"), Tlv{0x11, {5, 0, 1, 0, 0, 0}}}));  // origination wins
    drain();
    driver->setCallIdForBasebandCallId(5, 2);
    driver->setCallIdForBasebandCallId(5, 3);  // replaces
    fake->inject(indication({Tlv{0x11, {5, 0, 1, 0, 0, 0}}}));
    fake->inject(indication({Tlv{0x12, {5}}}));
    fake->inject(indication({Tlv{0x12, {5}}}));  // released already: nothing
    drain();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"emergency 911 PhoneNumberType::Emergency bb4",
                                                       "dial 4085551212 PhoneNumberType::Normal from1 bb5", "answer 3",
                                                       "end 3"}));
    EXPECT_FALSE(driver->callIdFor(5).has_value());
}

TEST_F(MavServiceDriverTest, RejectionEndsAndForgetsThePair) {
    driver->setCallIdForBasebandCallId(7, 1);
    fake->inject(indication({Tlv{0x11, {7, 0, 0, 17, 0, 0}}}));
    drain();
    EXPECT_EQ(target->calls, std::vector<std::string>{"end 1"});
    EXPECT_FALSE(driver->callIdFor(7).has_value());
}

TEST_F(MavServiceDriverTest, CommandsWithoutACallToActOnChangeNothing) {
    driver->setCallIdForBasebandCallId(7, 1);
    fake->inject(indication({origination(3, false, "")}));  // no number
    fake->inject(indication({Tlv{0x12, {9}}}));             // unknown baseband id
    fake->inject(indication({Tlv{0x13, {7}}}));             // no command TLV
    drain();
    EXPECT_TRUE(target->calls.empty());
    EXPECT_EQ(driver->callIdFor(7), std::optional<uint8_t>(1));
}

class CallCommandParsing : public kestros::testing::DeviceTest {};

TEST_F(CallCommandParsing, RefusesMalformedCommands) {
    struct Case {
        const char* name;
        std::vector<Tlv> tlvs;
        bool ok;
    } cases[] = {
        {"origination of 8 bytes is an empty number", {origination(1, false, "")}, true},
        {"origination of 7 bytes", {Tlv{0x10, {1, 0, 0, 0, 0, 0, 0}}}, false},
        {"number longer than its length byte says", {origination(1, false, "123", 2)}, true},
        {"length byte past the end", {origination(1, false, "12", 5)}, true},
        {"non-dial character", {origination(1, false, "12;3")}, false},
        {"NUL in the number", {origination(1, false, std::string("12\0" "3", 4))}, false},
        {"answer of 5 bytes", {Tlv{0x11, {1, 0, 1, 0, 0}}}, false},
        {"answer of 7 bytes", {Tlv{0x11, {1, 0, 1, 0, 0, 0, 0}}}, false},
        {"release of 2 bytes", {Tlv{0x12, {1, 2}}}, false},
        {"no command", {}, false},
    };
    for (const auto& c : cases) {
        auto r = parseCallCommandIndication(indication(c.tlvs));
        EXPECT_EQ(r.ok(), c.ok) << c.name;
    }
    auto cut = parseCallCommandIndication(indication({origination(1, false, "123", 2)}));
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(std::get<CallOriginationCommand>(*cut).number, "123");  // the length byte does not cut
}

class DataConnectionAssertions : public kestros::testing::DeviceTest {};

TEST_F(DataConnectionAssertions, HeldUntilTheLastHolderLetsGo) {
    int before = DataConnectionAssertion::assertedCount(0);
    auto a = DataConnectionAssertion::create("SIP/TLS over Cellular", 0);
    auto b = a;
    EXPECT_EQ(DataConnectionAssertion::assertedCount(0), before + 1);
    a.reset();
    EXPECT_EQ(DataConnectionAssertion::assertedCount(0), before + 1);
    b.reset();
    EXPECT_EQ(DataConnectionAssertion::assertedCount(0), before);
}

}  // namespace
