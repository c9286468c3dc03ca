// How a relay connection dispatches the records it receives, on a connection that never went out
// to the network (records are handed in as the read loop would).

#include <gtest/gtest.h>

#include "meshold/Relay/tests/RelayTestSupport.h"

using namespace relaytest;
using kestros::dispatch::Data;

namespace {

class PipenelRecordsTest : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        // An endpoint without addresses: the connection gives up at once (Down) and stays put.
        auto endpoints = kestros::qpc::qpc_array_create();
        kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
        relay = NETPipenel::createWithEndpoints(endpoints, 0);
        tap = std::make_shared<RecordingTap>();
        NETPipenel::addTap(tap);
        ASSERT_TRUE(relay->addClient(a));
        ASSERT_TRUE(relay->addClient(b));
        drain();
        ASSERT_EQ(relay->state(), kPipenelState_Down);
        a->calls.clear();
        b->calls.clear();
        tap->calls.clear();
    }
    void TearDown() override {
        NETPipenel::removeTap(tap);
        RelayTest::TearDown();
    }

    void receive(const CCP& header, const std::vector<uint8_t>& payload = {}) {
        std::vector<uint8_t> h(kCCPHeaderSize);
        ccp_encode(header, h.data());
        Data p = dataOf(payload);
        relay->handleCCPHeader(dataOf(h), payload.empty() ? nullptr : &p);
        drain();
    }
    static CCP record(uint8_t command, uint8_t channel, uint16_t generation, size_t payload = 0, uint8_t flags = 0) {
        CCP h = ccp_data_header(channel, generation, 1, payload, false);
        h.command = command;
        h.flags = flags;
        return h;
    }

    std::shared_ptr<NETPipenel> relay;
    std::shared_ptr<RecordingTap> tap;
    std::shared_ptr<RecordingClient> a = std::make_shared<RecordingClient>("a");
    std::shared_ptr<RecordingClient> b = std::make_shared<RecordingClient>("b");
};

TEST_F(PipenelRecordsTest, DataGoesToTheClientOfItsChannelAndGeneration) {
    receive(record(ccp_data, 2, 1, 10), std::vector<uint8_t>(10, 0x41));
    EXPECT_EQ(b->calls, std::vector<std::string>{"write 10"});
    EXPECT_TRUE(a->calls.empty());
    EXPECT_EQ(b->written, std::vector<uint8_t>(10, 0x41));
    EXPECT_EQ(relay->metrics().bytesReceived, 26u);

    receive(record(ccp_data, 2, 7, 3), {1, 2, 3});
    EXPECT_EQ(b->calls.size(), 1u) << "another generation's record is dropped";
    EXPECT_TRUE(logs().contains("Message for channel: 2.7 has no matching NETPipenelClient"));
    receive(record(ccp_data, 9, 1, 3), {1, 2, 3});
    EXPECT_TRUE(logs().contains("Message for channel: 9.1 has no matching NETPipenelClient"));
    ASSERT_GE(tap->calls.size(), 3u);
    EXPECT_EQ(tap->calls[0], "in client 00 1a 00 02");
    EXPECT_EQ(tap->calls[1], "in none 00 13 00 02");
}

TEST_F(PipenelRecordsTest, ACloseWithPayloadWritesItThenEndsTheStream) {
    receive(record(ccp_close, 1, 1, 10), std::vector<uint8_t>(10, 7));
    EXPECT_EQ(a->calls, (std::vector<std::string>{"write 10", "eof 1"}));
    EXPECT_TRUE(a->writeClosed());
    b->calls.clear();
    receive(record(ccp_close, 2, 1));
    EXPECT_EQ(b->calls, std::vector<std::string>{"eof 1"});
}

TEST_F(PipenelRecordsTest, EachCommandOnAClientChannel) {
    struct Case {
        uint8_t command;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {ccp_noroute, {"eof 2"}, "ccp_noroute for NETPipenelClient 1.1"},
        {ccp_exception, {"eof 3"}, "ccp_exception for NETPipenelClient 1.1"},
        {ccp_data, {}, "Empty CCP data message"},
        {ccp_ping, {}, "Unexpected CCP Ping Response for NETPipenelClient 1.1"},
        {ccp_identity, {}, "Unexpected CCP Identity Command for NETPipenelClient 1.1"},
        {9, {}, "Unsupported command: 9 (?) for NETPipenelClient 1.1"},
    };
    for (const auto& c : cases) {
        a->calls.clear();
        a->setWriteClosed(false);
        receive(record(c.command, 1, 1));
        EXPECT_EQ(a->calls, c.calls) << int(c.command);
        EXPECT_TRUE(logs().contains(c.line)) << c.line;
        EXPECT_EQ(a->writeClosed(), !c.calls.empty()) << int(c.command);
    }
}

TEST_F(PipenelRecordsTest, ANoRouteOnTheControlChannelCancelsOnlyWhenConfigured) {
    receive(record(ccp_noroute, 0, 0));
    EXPECT_TRUE(logs().contains("Received no route on Control Channel - connection not functional."));
    EXPECT_EQ(relay->state(), kPipenelState_Down);
    setBool("pipenel_cancel_on_health_chk_failure", true);
    receive(record(ccp_noroute, 0, 0));
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled);
}

TEST_F(PipenelRecordsTest, OtherControlRecordsAreOnlyLogged) {
    for (uint8_t command : {uint8_t(ccp_data), uint8_t(ccp_close), uint8_t(ccp_identity), uint8_t(12)}) {
        receive(record(command, 0, 0));
        const std::string line = std::string("Unsupported command: ") + std::to_string(command) + " (" +
                                 ccp_command_name(command) + ")";
        EXPECT_TRUE(logs().contains(line)) << line;
    }
    EXPECT_TRUE(logs().contains("Received Control Channel message"));
    EXPECT_EQ(relay->state(), kPipenelState_Down);
    EXPECT_TRUE(a->calls.empty());
}

TEST_F(PipenelRecordsTest, TheClosingFlagClosesTheConnectionAndTheRecordIsStillHandled) {
    CCP ping = ccp_ping_header(0xabcdef);
    ping.flags = kCCPFlagClosing;
    std::vector<uint8_t> h(kCCPHeaderSize);
    ccp_encode(ping, h.data());
    relay->handleCCPHeader(dataOf(h), nullptr);
    EXPECT_TRUE(relay->closing());
    EXPECT_TRUE(logs().contains("Closing - CCP closing flag set"));
    EXPECT_TRUE(logs().contains("Received CCP Ping Response for abcdef on 0"));
    drain();
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled) << "a connection that is not Up closes at once";
    EXPECT_TRUE(a->cancelled) << "a test connection's clients are not offered to the primary";
}

TEST_F(PipenelRecordsTest, ASlowClientIsCancelledAfterTenSecondsAndReadingResumes) {
    a->completeWrites = false;
    receive(record(ccp_data, 1, 1, 1000), std::vector<uint8_t>(1000, 1));
    EXPECT_EQ(relay->writingTo(), a.get());
    advance(std::chrono::milliseconds(9900));
    EXPECT_FALSE(a->cancelled);
    advance(std::chrono::seconds(2));
    EXPECT_TRUE(a->cancelled);
    EXPECT_EQ(relay->writingTo(), nullptr);
    EXPECT_TRUE(logs().contains("timing out write to NETPipenelClient 1.1"));

    // A later write that completes in time stops the timer: no second cancel.
    a->calls.clear();
    receive(record(ccp_data, 1, 1, 4), {1, 2, 3, 4});
    relay->handleClientWriteComplete(a.get());
    advance(std::chrono::seconds(20));
    EXPECT_EQ(a->count("cancel"), 0u);
}

TEST_F(PipenelRecordsTest, AnOldDeadlinePassingWhileTheTimerIsStoppedDoesNotCutTheNextWriteShort) {
    a->completeWrites = false;
    receive(record(ccp_data, 1, 1, 4), {1, 2, 3, 4});
    relay->handleClientWriteComplete(a.get());
    // The first write's deadline passes while the timer is stopped.
    advance(std::chrono::seconds(20));
    receive(record(ccp_data, 1, 1, 4), {1, 2, 3, 4});
    ASSERT_EQ(relay->writingTo(), a.get());
    EXPECT_FALSE(a->cancelled) << "the old deadline must not end the new write";
    advance(std::chrono::milliseconds(9900));
    EXPECT_FALSE(a->cancelled);
    advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(a->cancelled);
}

TEST_F(PipenelRecordsTest, TheConfiguredRecordSizeIsLimitedToWhatALengthCanCarry) {
    struct Case {
        int64_t setting;
        uint32_t size;
    } cases[] = {{0, 1268}, {512, 512}, {65519, 65519}, {70000, 65519}};
    for (const auto& c : cases) {
        setInt("pipenel_maximum_record_size", c.setting);
        EXPECT_EQ(NETPipenel::create()->maxRecordSize(), c.size) << c.setting;
    }
}

}  // namespace
