// The LE messages on the medium: each kind round-trips, and malformed bodies are refused.
#include <gtest/gtest.h>

#include "kestros/bt/LowEnergyWire.h"

using namespace kestros;
using namespace kestros::bt;

namespace {

const UUID kService = *UUID::parse("5B1C7E20-4A93-4D6F-9E02-7C41B8D3A615");
const UUID kCharacteristic = *UUID::parse("C3A90F42-18E7-4B5D-A6C1-2F84D07E9B3A");

TEST(LowEnergyWireTest, EveryKindRoundTrips) {
    // The advertisers set each of the two flags alone and then neither, so an encoder and decoder
    // that disagree on the bits would show. The 28-byte payload is the longest one accepted.
    std::vector<lewire::AirAdvertiser> advertisers = {{1, true, false, {0x5E, 0x0B, 0x0C, 0x00}}, {2, false, true, Bytes(28, 7)}, {3, false, false, {}}};
    auto adv = lewire::decodeAdvertisement(lewire::encodeAdvertisement(advertisers));
    ASSERT_TRUE(adv.ok());
    EXPECT_EQ(*adv, advertisers);

    // Fields a kind does not use stay at their defaults, since a field that is not sent can only
    // come back as its default. The rest sit on the edges of their ranges: MTU 23, a 512-byte
    // write, an empty notification, the largest link and handle.
    const lewire::Message messages[] = {
        {lewire::Op::Connect, lewire::Side::Central, 1, 23},
        {lewire::Op::Discover, lewire::Side::Central, 2},
        {lewire::Op::Subscribe, lewire::Side::Central, 3, 0, 9, true},
        {lewire::Op::Write, lewire::Side::Central, 4, 0, 9, false, Bytes(512, 1)},
        {lewire::Op::Notify, lewire::Side::Peripheral, UINT64_MAX, 0, 65535, false, {}},
        {lewire::Op::Disconnect, lewire::Side::Central, 6},
        {lewire::Op::Disconnect, lewire::Side::Peripheral, 6},
        {lewire::Op::Read, lewire::Side::Central, 7, 0, 9},
    };
    for (const auto& m : messages) {
        auto back = lewire::decodeMessage(lewire::encode(m));
        ASSERT_TRUE(back.ok()) << static_cast<int>(m.op);
        EXPECT_EQ(*back, m);
    }
    // An error result travels with an MTU and services here, so the codec does not tie those to
    // success. The second service has an empty characteristic list.
    lewire::Answer answer{ATTResult::InvalidAttributeValueLength, 185,
                          {{kService, true, 1, {{kCharacteristic, 0x118, 2}}}, {kCharacteristic, false, 3, {}}}};
    auto back = lewire::decodeAnswer(lewire::encode(answer));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, answer);
    for (const Bytes& value : {Bytes{0x42}, Bytes(512, 3)}) {
        const lewire::Answer read{ATTResult::Success, 0, {}, value};
        auto readBack = lewire::decodeAnswer(lewire::encode(read));
        ASSERT_TRUE(readBack.ok()) << value.size();
        EXPECT_EQ(*readBack, read);
    }
}

// A read: the handle, and nothing else; the answer's value is 1 to 512 bytes and runs to the end.
TEST(LowEnergyWireTest, AReadAndItsAnswerHaveOneForm) {
    // Version 2, read, from the central, link 5, handle 0x0102.
    const Bytes read = {0x02, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x01, 0x02};
    // Comparing with literal bytes pins the layout, which a round trip cannot do: an encoder and
    // decoder that both swapped the handle bytes would still agree. 0x0102 has two different
    // bytes, so the order is visible.
    EXPECT_EQ(lewire::encode(lewire::Message{lewire::Op::Read, lewire::Side::Central, 5, 0, 0x0102}), read);
    // Version 2, success, MTU 0, no services, a value of two bytes.
    const Bytes answer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD};
    EXPECT_EQ(lewire::encode(lewire::Answer{ATTResult::Success, 0, {}, {0xAB, 0xCD}}), answer);

    auto fromPeripheral = read;
    fromPeripheral[2] = 0x02;
    const Bytes noHandle(read.begin(), read.end() - 2);
    auto extra = read;
    extra.push_back(0);
    for (const auto& [name, bytes] : {std::pair{"read from a peripheral", fromPeripheral}, {"read without a handle", noHandle},
                                      {"read with bytes left over", extra}})
        EXPECT_FALSE(lewire::decodeMessage(bytes).ok()) << name;

    // The length bytes 0x02 0x01 say 513 and 513 bytes do follow, so only the size limit is left
    // to refuse this answer.
    Bytes overlong = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01};
    overlong.resize(overlong.size() + 513, 1);
    // An answer without a value ends after the service count. A length of zero is therefore
    // refused, as it would give the same answer a second encoding.
    const std::pair<const char*, Bytes> answers[] = {
        {"an empty value", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"a value length cut short", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"a value running past the end", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAB, 0xCD}},
        {"a value over 512", overlong},
    };
    for (const auto& [name, bytes] : answers) EXPECT_FALSE(lewire::decodeAnswer(bytes).ok()) << name;
}

TEST(LowEnergyWireTest, MalformedBodiesAreRefused) {
    // One valid write is the base for several cases, each changing one thing. It holds the version
    // at 0, operation at 1, side at 2, link at 3 to 10, handle at 11 and 12, value length at 13
    // and 14, then the value.
    auto write = lewire::encode(lewire::Message{lewire::Op::Write, lewire::Side::Central, 4, 0, 9, false, Bytes(4, 1)});
    auto withVersion = [&](uint8_t v) {
        auto b = write;
        b[0] = v;
        return b;
    };
    auto cut = write;
    cut.pop_back();
    auto extra = write;
    extra.push_back(0);
    auto unknownOp = write;
    unknownOp[1] = 9;
    // The message is encoded with its proper side and patched afterwards, so the side byte is the
    // only thing wrong. 1 is the central, 2 the peripheral.
    auto withSide = [&](const lewire::Message& m, uint8_t side) {
        auto b = lewire::encode(m);
        b[2] = side;
        return b;
    };
    auto longValue = lewire::encode(lewire::Message{lewire::Op::Notify, lewire::Side::Peripheral, 1, 0, 1, false, Bytes(512, 1)});
    // 512 is 0x0200, so these two bytes make the length 0x0201. The byte pushed below makes the
    // value really 513 long; without it the message would be refused as cut short instead.
    longValue[13] = 0x02;  // length 513
    longValue[14] = 0x01;
    longValue.push_back(1);
    const lewire::Message connect{lewire::Op::Connect, lewire::Side::Central, 1, 23};
    auto lowMTU = lewire::encode(connect);
    lowMTU.back() = 22;
    auto badFlag = lewire::encode(lewire::Message{lewire::Op::Subscribe, lewire::Side::Central, 1, 0, 1, true});
    badFlag.back() = 2;
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"the version before sides", withVersion(1)},
        {"another version", withVersion(3)},
        {"cut short", cut},
        {"left over", extra},
        {"unknown operation", unknownOp},
        {"value over 512", longValue},
        {"MTU under 23", lowMTU},
        {"subscribe flag 2", badFlag},
        {"no side", withSide(connect, 0)},
        {"unknown side", withSide(connect, 3)},
        {"connect from a peripheral", withSide(connect, 2)},
        {"discover from a peripheral", withSide({lewire::Op::Discover, lewire::Side::Central, 1}, 2)},
        {"subscribe from a peripheral", withSide({lewire::Op::Subscribe, lewire::Side::Central, 1, 0, 1, true}, 2)},
        {"write from a peripheral", withSide({lewire::Op::Write, lewire::Side::Central, 1, 0, 1, false, {1}}, 2)},
        {"notify from a central", withSide({lewire::Op::Notify, lewire::Side::Peripheral, 1, 0, 1, false, {1}}, 1)},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(lewire::decodeMessage(bytes).ok()) << name;

    // After version and count, an advertiser is a two-byte number, a flags byte, a payload length
    // and the payload.
    EXPECT_FALSE(lewire::decodeAdvertisement({1, 1, 0, 1, 0, 29}).ok()) << "over 28 bytes";
    EXPECT_FALSE(lewire::decodeAdvertisement({1, 17}).ok()) << "too many";
    EXPECT_FALSE(lewire::decodeAdvertisement({1, 1, 0, 1, 4, 2, 0}).ok()) << "unknown flags";
    EXPECT_FALSE(lewire::decodeAdvertisement({1, 1, 0, 1, 0, 3, 1}).ok()) << "runs past the end";
    EXPECT_FALSE(lewire::decodeAnswer({2, 0, 0, 23, 1}).ok()) << "a service cut short";
    EXPECT_FALSE(lewire::decodeAnswer({2, 0, 0, 23, 33}).ok()) << "too many services";
    EXPECT_FALSE(lewire::decodeAnswer({1, 0, 0, 23, 0}).ok()) << "the version before sides";
    // The same body as above under version 2 decodes, so the version alone is what the line above
    // is refused for.
    EXPECT_TRUE(lewire::decodeAnswer({2, 0, 0, 23, 0}).ok());
    EXPECT_FALSE(lewire::decodeAdvertisement({2, 0}).ok()) << "the advertisement stays at version 1";
}

}  // namespace
