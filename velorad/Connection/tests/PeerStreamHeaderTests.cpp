// The stream header that precedes everything on a proxied stream, and the Peer stream provider of
// the wrist device: its fixed answers, and its stream pair from the shared peer stream connection.
#include <gtest/gtest.h>

#include "kestros/lks/Fabric.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PeerStreamHeaderTest : public kestros::testing::DeviceTest {};

// The length counts only the text, not the four bytes in front of it: 22 is 0x0016, so the bytes
// after the magic are 0x00 0x16.
TEST_F(PeerStreamHeaderTest, TheHeaderIsMagicThenTheBigEndianLengthThenTheText) {
    const std::string url = "https://ace.example/ac";  // 22 bytes
    ASSERT_EQ(url.size(), 22u);
    auto header = VLDPeerStreamCreateHeaderData(url);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, concat(Bytes{0x51, 0x41, 0x00, 0x16}, bytes(url)));

    // A length above 255 needs both length bytes: 300 = 1 * 256 + 44, so 0x01 then 0x2C. A swapped
    // order or a one-byte length would show here. The whole header is 4 + 300 = 304 bytes.
    const std::string long300 = "https://ace.example/" + std::string(280, 'a');
    ASSERT_EQ(long300.size(), 300u);
    header = VLDPeerStreamCreateHeaderData(long300);
    ASSERT_TRUE(header);
    EXPECT_EQ((*header)[2], 0x01);
    EXPECT_EQ((*header)[3], 0x2C);
    EXPECT_EQ(header->size(), 304u);
}

TEST_F(PeerStreamHeaderTest, AURLTheLengthCannotCarryOrWithoutTextGivesNoHeader) {
    const std::string prefix = "https://ace.example/";
    // 0xFFFF is the largest text length that two bytes hold. The prefix is subtracted so that the
    // whole URL, not just its tail, sits exactly on the limit.
    EXPECT_TRUE(VLDPeerStreamCreateHeaderData(prefix + std::string(0xFFFF - prefix.size(), 'a')));
    // One byte more would wrap to a length of 0 if it were cut to 16 bits, so the creator has to
    // refuse instead of truncating.
    EXPECT_FALSE(VLDPeerStreamCreateHeaderData(prefix + std::string(0x10000 - prefix.size(), 'a')));
    EXPECT_FALSE(VLDPeerStreamCreateHeaderData(prefix + std::string(0x10016, 'a')));
    EXPECT_FALSE(VLDPeerStreamCreateHeaderData(""));
    // 0xC3 starts a two-byte UTF-8 sequence and 0x28 cannot continue it, so the text is refused
    // although its length would fit.
    EXPECT_FALSE(VLDPeerStreamCreateHeaderData("https://ace.example/\xC3\x28"));
}

// The result is three-way: 0 means more bytes are needed, -1 means this can never become a header,
// and a positive number is the header's full length. Text that is complete and valid UTF-8 but no
// URL still yields its length, 4 + 5 = 9, with no URL.
TEST_F(PeerStreamHeaderTest, ReadingWaitsRefusesOrAnswersTheHeaderLength) {
    struct Case {
        const char* what;
        Bytes buffer;
        long result;
        std::optional<std::string> url;
    } cases[] = {
        {"three bytes", {0x51, 0x41, 0x00}, 0, std::nullopt},
        {"four of five text bytes", concat({0x51, 0x41, 0x00, 0x05}, bytes("http")), 0, std::nullopt},
        {"all five text bytes, not a URL", concat({0x51, 0x41, 0x00, 0x05}, bytes("https")), 9, std::nullopt},
        {"magic swapped", {0x41, 0x51, 0x00, 0x01, 'a'}, -1, std::nullopt},
        {"text not UTF-8", {0x51, 0x41, 0x00, 0x02, 0xC3, 0x28}, -1, std::nullopt},
        {"header then request",
         concat(*VLDPeerStreamCreateHeaderData("https://ace.example/ace"), bytes("ACE /ace HTTP/1.0\r\n")),
         long(4 + std::string("https://ace.example/ace").size()), "https://ace.example/ace"},
    };
    for (const auto& c : cases) {
        const Bytes before = c.buffer;
        // Starting from a leftover value proves that waiting and refusing also clear the output
        // instead of leaving it untouched.
        std::optional<std::string> url = "stale";
        EXPECT_EQ(VLDPeerStreamReadHeader(c.buffer, &url), c.result) << c.what;
        EXPECT_EQ(url, c.url) << c.what;
        // The reader consumes nothing. In the last case it answers 4 + 23 = 27, the offset at
        // which the request begins in the unchanged buffer.
        EXPECT_EQ(c.buffer, before) << c.what;
    }
}

// ---- the provider

struct RecordingProviderDelegate : VLDStreamProviderDelegate {
    std::vector<kestros::Error> errors;
    void streamProvider(VLDStreamProvider*, const kestros::Error& e) override { errors.push_back(e); }
};

class PeerStreamProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        phone_ = *kestros::lks::Endpoint::attach(
            kestros::lks::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
    }
    // The endpoint goes before the base fixture is torn down, the reverse of the order in SetUp.
    void TearDown() override {
        phone_.reset();
        DeviceTest::TearDown();
    }
    kestros::lks::EndpointPtr phone_;
};

TEST_F(PeerStreamProviderTest, FixedAnswersAndTheHeaderOfTheStoredURL) {
    auto provider = std::make_shared<VLDPeerStreamProvider>();
    // The header is built from the URL stored by an open, and nothing has been opened yet.
    EXPECT_FALSE(provider->headerData());
    EXPECT_TRUE(provider->shouldFallbackQuickly());
    EXPECT_EQ(provider->connectionType()->technology(), 3002);
    EXPECT_FALSE(provider->analysisInfo());
    EXPECT_FALSE(provider->getResolvedHost());
}

TEST_F(PeerStreamProviderTest, ASecondOpenReplacesTheFirstWhichGetsCode3) {
    auto provider = std::make_shared<VLDPeerStreamProvider>();
    auto delegate = std::make_shared<RecordingProviderDelegate>();
    provider->setDelegate(delegate);
    // Vectors rather than single values, so that a callback that runs twice is noticed as well as
    // one that never runs.
    std::vector<std::optional<kestros::Error>> first, second;
    provider->openStreamPairForURL("https://one.example/ace", std::nullopt,
                                   [&](auto, auto, auto e) { first.push_back(e); });
    drain();
    provider->openStreamPairForURL("https://two.example/ace", std::string("ace.example"),
                                   [&](auto, auto, auto e) { second.push_back(e); });
    drain();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0]);
    EXPECT_TRUE(first[0]->is(VLDPeerStreamConnectionErrorDomain, kVLDPeerStreamConnectionErrorStreamPairInterrupted));
    EXPECT_TRUE(second.empty());  // waits for the phone's end
    EXPECT_EQ(provider->url(), "https://two.example/ace");
    // The header follows the URL of the latest open. The extra string given to that open does not
    // enter it.
    EXPECT_EQ(*provider->headerData(), *VLDPeerStreamCreateHeaderData("https://two.example/ace"));
    // The second open is still pending, and its callback refers to a local vector that is
    // destroyed before the provider. Closing and draining here settles it while the vector still
    // exists.
    provider->close();
    drain();
}

TEST_F(PeerStreamProviderTest, AFailureOfThePairInUseReachesTheSessionsDelegate) {
    auto provider = std::make_shared<VLDPeerStreamProvider>();
    auto delegate = std::make_shared<RecordingProviderDelegate>();
    provider->setDelegate(delegate);
    // The failure is handed in directly, without a connection, and no drain follows: the delegate
    // has to be told before this call returns.
    provider->peerStreamConnectionFailedWithError(nullptr, VLDPeerStreamConnectionError(4));
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code(), 4);
}

}  // namespace
