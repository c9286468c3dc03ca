/*
 * Pins the wire format from three sides: exact bytes for two frames, a round trip of seven frames,
 * and refusals of malformed input. In the round trip encode() puts a length before each body, and
 * FrameReader cuts the stream at those lengths and hands back decoded frames. The refusal test
 * gives decodeBody() bare bodies, then gives FrameReader bad lengths.
 */
#include <gtest/gtest.h>

#include "kestros/bt/MediumWire.h"

using namespace kestros;
using namespace kestros::bt;

namespace {

const DeviceRecord kDevice{"0A6F", "Oriel", "Watch2,4", "Watch", "14V753"};

TEST(MediumWire, AFrameHasTheDocumentedBytes) {
    wire::Frame f;
    f.kind = wire::Kind::Advertise;
    f.service = "ac";
    f.payload = {0x3a, 0x01};
    f.options = {};
    // The length counts the body only, not its own four bytes: kind 1, service 4+2, payload 4+2,
    // options 4, together 17. Empty options still take a four-byte zero length.
    EXPECT_EQ(wire::encode(f), (Bytes{0, 0, 0, 17, 2, 0, 0, 0, 2, 'a', 'c', 0, 0, 0, 2, 0x3a, 0x01, 0, 0, 0, 0}));

    wire::Frame a;
    a.kind = wire::Kind::Answered;
    a.requestID = 0x0102;
    a.answer = Result<Bytes>(Error("D", -107, "x"));
    // Kind 1, request id 8, flag 1 (0 marks an error), domain 4+1, code 8, entry count 4, key
    // 4+22, value tag 1, text 4+1 make 59. The code is a big-endian two's complement int64, so
    // -107 ends in 256-107 = 149 = 0x95.
    Bytes expected{0, 0, 0, 59, 9, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1, 'D', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                   0x95, 0, 0, 0, 1, 0, 0, 0, 22};
    for (char c : std::string("NSLocalizedDescription")) expected.push_back(uint8_t(c));
    expected.insert(expected.end(), {0, 0, 0, 0, 1, 'x'});
    EXPECT_EQ(wire::encode(a), expected);
}

TEST(MediumWire, EveryKindSurvivesEncodeAndDecode) {
    std::vector<wire::Frame> frames;
    for (auto kind : {wire::Kind::Join, wire::Kind::Found, wire::Kind::Lost}) {
        wire::Frame f;
        f.kind = kind;
        f.device = kDevice;
        frames.push_back(f);
    }
    wire::Frame adv;
    adv.kind = wire::Kind::Advert;
    adv.uniqueID = "0A6F";
    adv.service = "activity";
    adv.payload = {1, 2, 3};
    adv.options = {9};
    frames.push_back(adv);
    wire::Frame in;
    in.kind = wire::Kind::Incoming;
    in.requestID = 77;
    in.device = kDevice;
    in.service = "activity";
    in.payload = {4};
    frames.push_back(in);
    wire::Frame ans;
    ans.kind = wire::Kind::Answer;
    ans.requestID = 5;
    ans.answer = Result<Bytes>(Bytes{8, 9});
    frames.push_back(ans);
    // An error keeps all of its user information.
    wire::Frame err;
    err.kind = wire::Kind::Answered;
    err.requestID = 6;
    Error e("KRActivityContinuationErrorDomain", -110, "too large");
    e.set("EncodedPayloadSize", int64_t(12000)).set("ratio", 1.5).set("retry", false);
    err.answer = Result<Bytes>(e);
    frames.push_back(err);

    wire::FrameReader reader;
    Bytes stream;
    for (auto& f : frames) {
        auto b = wire::encode(f);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    // One byte at a time, as a slow socket would hand them over.
    std::vector<wire::Frame> got;
    for (uint8_t c : stream) {
        reader.append(&c, 1);
        while (auto next = reader.next()) {
            // ASSERT leaves the test at the first error: a failed reader keeps returning errors,
            // so going on would never end this loop. An unfinished frame gives nothing, which does
            // end it.
            ASSERT_TRUE(next->ok()) << next->error().description();
            got.push_back(next->value());
        }
    }
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // A field the encoder dropped would be missing on both sides and still match; the direct
        // checks below catch that for the fields they read.
        EXPECT_EQ(wire::encode(got[i]), wire::encode(frames[i])) << i;
    }
    EXPECT_EQ(got[0].device, kDevice);
    EXPECT_EQ(got[3].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(got[4].requestID, 77u);
    EXPECT_EQ(got[5].answer->value(), (Bytes{8, 9}));
    auto& back = got[6].answer->error();
    EXPECT_TRUE(back.is("KRActivityContinuationErrorDomain", -110));
    EXPECT_EQ(back.localizedDescription(), "too large");
    EXPECT_EQ(back.integerInfo("EncodedPayloadSize"), 12000);
    EXPECT_EQ(back.userInfo(), e.userInfo());
}

TEST(MediumWire, BrokenBodiesAndStreamsAreRefused) {
    // Bodies start at the kind byte. Kind 4 carries an answer: eight id bytes, then the flag,
    // where 0 leads into an error.
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"unknown kind", {0x63}},
        {"field past the end", {2, 0, 0, 0, 9, 'a'}},
        {"bytes left over", {11, 0}},
        {"answer flag not 0 or 1", {4, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        {"unknown user-info tag", {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'D', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 9}},
        {"boolean not 0 or 1", {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'D', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 3, 2}},
        {"more entries than bytes", {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'D', 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}},
        {"device cut short", {1, 0, 0, 0, 1, 'x'}},
    };
    for (auto& c : cases) {
        auto r = wire::decodeBody(c.body.data(), c.body.size());
        EXPECT_FALSE(r.ok()) << c.what;
        if (!r.ok()) {
            EXPECT_TRUE(r.error().is(kMediumErrorDomain, int64_t(MediumError::Malformed))) << c.what;
        }
    }
    // Both lengths are refused from the four head bytes alone, without waiting for a body.
    for (uint32_t len : {0u, wire::kMaxFrameBody + 1}) {
        wire::FrameReader reader;
        Bytes head{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
        reader.append(head.data(), head.size());
        auto next = reader.next();
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->ok());
        // A broken stream stays broken, whatever follows.
        auto good = wire::encode(wire::Frame{});
        reader.append(good.data(), good.size());
        ASSERT_TRUE(reader.next());
        EXPECT_FALSE(reader.next()->ok());
    }
}

}  // namespace
