// The routines' bytes on the wire and the client's checks of the replies.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Helper/Shared/Client/tests/HelperTestSupport.h"
#include "kestros/plist/Serialization.h"

using namespace kestros::mach;

namespace tvnhelper::testing {
namespace {

constexpr const char* kNdr = "0000000001000000";

std::string zeros(size_t n) { return std::string(n * 2, '0'); }

class WireTest : public HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        setRequestObserver([this](const std::vector<uint8_t>& request) { sent_.push_back(request); });
    }
    void TearDown() override {
        setRequestObserver(nullptr);
        HelperTest::TearDown();
    }
    std::string sentHex(size_t i) const { return toHex(sent_.at(i)); }
    std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(WireTest, CheckInCarriesTheClientPortAsACopiedSendRight) {
    fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    ASSERT_NE(TVNHelperGetServerMachPort(helper), 0u);
    ASSERT_EQ(sent_.size(), 1u);
    const auto& m = sent_[0];
    uint32_t remote, local, client;
    std::memcpy(&remote, m.data() + 8, 4);
    std::memcpy(&local, m.data() + 12, 4);
    std::memcpy(&client, m.data() + 28, 4);
    EXPECT_NE(remote, 0u);
    EXPECT_EQ(local, mig_get_reply_port());
    // Complex header of 40 bytes, id 4792174; one port descriptor: client port, copy-send (19).
    EXPECT_EQ(sentHex(0), "13150080" "28000000" + le32(remote) + le32(local) + "00000000" "6e1f4900" +
                              "01000000" + le32(client) + "00000000" "00001300");
}

TEST_F(WireTest, RoutineWithoutArgumentsIsAHeaderAlone) {
    fake(kTVNRootHelperService);
    TVNHelperRef helper = getRootHelper();
    const mach_port_t session = TVNHelperGetServerMachPort(helper);
    EXPECT_EQ(TVNHelperStartupRequest(helper), (TVNHelperResult{2, 0}));
    ASSERT_EQ(sent_.size(), 2u);
    // Simple header, 24 bytes, id 5781572; no NDR record, no body.
    EXPECT_EQ(sentHex(1), "13150000" "18000000" + le32(session) + le32(mig_get_reply_port()) + "00000000" "44385800");
}

TEST_F(WireTest, InlineStringsAreZeroFilledFixedArrays) {
    fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    const mach_port_t session = TVNHelperGetServerMachPort(helper);
    bool success = false;
    EXPECT_EQ(TVNHelperCopyFile(helper, "/a", "/b", "c", &success), (TVNHelperResult{2, 0}));
    EXPECT_TRUE(success);
    ASSERT_EQ(sent_.size(), 2u);
    // 800 bytes, id 8683563: NDR, then three char[256] arrays.
    EXPECT_EQ(sentHex(1), "13150000" "20030000" + le32(session) + le32(mig_get_reply_port()) + "00000000" "2b808400" +
                              kNdr + "2f61" + zeros(254) + "2f62" + zeros(254) + "63" + zeros(255));
}

TEST_F(WireTest, PreferenceWriteSendsTheXmlValueOutOfLine) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    const mach_port_t session = TVNHelperGetServerMachPort(helper);
    const auto value = kestros::plist::Value::integer(int64_t(7));
    EXPECT_EQ(TVNHelperSetPreferenceValue(helper, "com.x", "k", &value), (TVNHelperResult{2, 0}));
    ASSERT_EQ(sent_.size(), 2u);
    const auto& m = sent_[1];
    uint32_t address, size;
    std::memcpy(&address, m.data() + 28, 4);
    std::memcpy(&size, m.data() + 32, 4);
    const std::string xml = *kestros::plist::encodeXml(value);
    EXPECT_EQ(size, xml.size());
    // Complex, 564 bytes, id 8683555; one out-of-line descriptor (virtual copy, no deallocate),
    // then NDR, char applicationId[256], char key[256], int32 size.
    EXPECT_EQ(sentHex(1), "13150080" "34020000" + le32(session) + le32(mig_get_reply_port()) + "00000000" "23808400" +
                              "01000000" + le32(address) + le32(size) + "00010001" + kNdr + "636f6d2e78" +
                              zeros(251) + "6b" + zeros(255) + le32(size));
    ASSERT_TRUE(helperProcess.waitForRequests(1));
    const auto received = helperProcess.requests().at(0).ool;
    EXPECT_EQ(std::string(received.begin(), received.end()), xml);
}

TEST_F(WireTest, PreferenceWriteOfNoValueSendsOneZeroByte) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    helperProcess.preferences["com.x|k"] = {'x'};
    TVNHelperRef helper = getMobileHelper();
    EXPECT_EQ(TVNHelperSetPreferenceValue(helper, "com.x", "k", nullptr), (TVNHelperResult{2, 0}));
    ASSERT_TRUE(helperProcess.waitForRequests(1));
    EXPECT_EQ(helperProcess.requests().at(0).ool, std::vector<uint8_t>{0});
    std::optional<kestros::plist::Value> read;
    EXPECT_EQ(TVNHelperCopyPreferenceValue(helper, "com.x", "k", &read), (TVNHelperResult{2, 0}));
    EXPECT_FALSE(read.has_value()) << "removed";
}

TEST_F(WireTest, RequestSizesMatchTheRoutineTable) {
    fake(kTVNRootHelperService);
    fake(kTVNMobileHelperService);
    fake(kTVNDMHelperService);
    TVNHelperRef root = getRootHelper(), mobile = getMobileHelper(), dm = getDMHelper();
    sent_.clear();
    bool flag = false;
    int32_t written = 0;
    std::optional<std::string> token;
    std::string country;
    std::optional<kestros::plist::Value> value;
    const auto details = kestros::plist::Value::dictionary({{"a", kestros::plist::Value::integer(int64_t(1))}});
    const uint8_t payload[3] = {1, 2, 3};
    struct Case {
        const char* what;
        std::function<TVNHelperResult()> call;
        int32_t id;
        uint32_t size;
    } cases[] = {
        {"configure up", [&] { return TVNHelperConfigureInterface(root, 1, 2, 3, 1500); }, 5781569, 52},
        {"configure down", [&] { return TVNHelperConfigureInterface(root, 1, 2); }, 5781569, 52},
        {"console", [&] { return TVNHelperWriteDebugConsole(root, "x", 1, &written); }, 5781570, 1060},
        {"syslog", [&] { return TVNHelperSyslogCapture(root, "/tmp/x-syslogpre"); }, 5781576, 1056},
        {"command", [&] { return TVNHelperRunCommand(root, 0x101, 42); }, 5781579, 40},
        {"store", [&] { return TVNHelperTokenStorage(mobile, "t"); }, 8683549, 288},
        {"store named", [&] { return TVNHelperTokenStorage(mobile, "t", "n"); }, 8683550, 544},
        {"read named", [&] { return TVNHelperTokenStorage(mobile, "n", &token); }, 8683553, 288},
        {"read", [&] { return TVNHelperTokenStorage(mobile, nullptr, &token); }, 8683554, 24},
        {"remove", [&] { return TVNHelperTokenStorage(mobile, nullptr); }, 8683551, 24},
        {"pref A", [&] { return TVNHelperCopyPreferenceValue(mobile, "a", "k", &value); }, 8683556, 544},
        {"pref B",
         [&] { return TVNHelperCopyPreferenceValue(mobile, "a", "k", &value, TVNHelperPreferenceForm::B); },
         8683557, 544},
        {"link", [&] { return TVNHelperLinkBundle(mobile, "/t", "/l", nullptr); }, 8683558, 3104},
        {"unlink", [&] { return TVNHelperLinkBundle(mobile, "/l", "d"); }, 8683559, 2080},
        {"heartbeat", [&] { return TVNHelperSetOTAHeartbeat(mobile, true); }, 8683561, 36},
        {"logs", [&] { return TVNHelperCopyLogsToMobile(mobile, "/p", &flag); }, 8683564, 288},
        {"civic", [&] { return TVNHelperRequestCivicInfo(mobile, 1.5, -2.5); }, 8683565, 48},
        {"country", [&] { return TVNHelperCopyCurrentCountryCode(mobile, &country); }, 8683566, 24},
        {"profile", [&] { return TVNHelperSetLoggingProfile(mobile, false); }, 8683567, 36},
        {"dm details", [&] { return TVNHelperSetDMAccountDetails(dm, &details, &flag); }, 8625299, 52},
        {"dm session", [&] { return TVNHelperStartDMSession(dm, 1, 3, &flag); }, 8625300, 40},
        {"dm ni", [&] { return TVNHelperStartDMNISession(dm, payload, 3, &flag); }, 8625301, 52},
        {"dm value", [&] { return TVNHelperCopyDMValue(dm, "kFNKDeviceManagementAPNList", &value); }, 8625302, 288},
    };
    for (const Case& c : cases) {
        sent_.clear();
        EXPECT_EQ(c.call().code, 0) << c.what;
        ASSERT_EQ(sent_.size(), 1u) << c.what;
        const auto* h = reinterpret_cast<const mach_msg_header_t*>(sent_[0].data());
        EXPECT_EQ(h->msgh_id, c.id) << c.what;
        EXPECT_EQ(h->msgh_size, c.size) << c.what;
        EXPECT_EQ(sent_[0].size(), c.size) << c.what;
    }
    EXPECT_EQ(country, "us");
}

TEST_F(WireTest, RunCommandSendsTheLowByteOfTheCommand) {
    fake(kTVNRootHelperService);
    TVNHelperRef root = getRootHelper();
    sent_.clear();
    EXPECT_EQ(TVNHelperRunCommand(root, 0x101, 42).code, 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(toHex(std::span<const uint8_t>(sent_[0]).subspan(24)), std::string(kNdr) + "01000000" "2a000000");
}

// ---- replies ------------------------------------------------------------------------------

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> out;
    for (uint32_t w : ws) {
        const auto* p = reinterpret_cast<const uint8_t*>(&w);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}
const uint32_t kNdrWord0 = 0, kNdrWord1 = 1;

TEST_F(WireTest, BadRepliesGiveStubCodesAndCopyNothingOut) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    const uint32_t oolFlags = mach_msg_ool_descriptor_t::makeFlags(false, MACH_MSG_VIRTUAL_COPY);
    struct Case {
        const char* what;
        bool outOfLineRoutine;  // the preference read; else the file copy (one flag out)
        Reply reply;
        Action action;
        int32_t code;
    } cases[] = {
        {"error-only reply with code 0 where outputs are due", false, {words({kNdrWord0, kNdrWord1, 0})}, Action::Reply,
         MIG_TYPE_ERROR},
        {"error-only reply with a code", false, {words({kNdrWord0, kNdrWord1, 7})}, Action::Reply, 7},
        {"reply of another routine", false, {words({kNdrWord0, kNdrWord1, 0, 1}), false, 12345}, Action::Reply,
         MIG_REPLY_MISMATCH},
        {"short reply", false, {words({kNdrWord0, kNdrWord1})}, Action::Reply, MIG_TYPE_ERROR},
        {"larger than the receive buffer", false, {words({kNdrWord0, kNdrWord1, 0, 1, 1, 1, 1})}, Action::Reply,
         MACH_RCV_TOO_LARGE},
        {"complex where simple is due", false, {words({0, 0, 0, 0}), true}, Action::Reply, MIG_TYPE_ERROR},
        {"helper drops the request", false, {}, Action::Drop, MIG_SERVER_DIED},
        {"simple where complex is due", true, {words({kNdrWord0, kNdrWord1, 0})}, Action::Reply, MIG_TYPE_ERROR},
        {"complex reply of wrong size", true, {words({1, 0, 0, oolFlags, kNdrWord0, kNdrWord1}), true}, Action::Reply,
         MIG_TYPE_ERROR},
        {"two descriptors", true, {words({2, 0, 0, oolFlags, kNdrWord0, kNdrWord1, 0}), true}, Action::Reply,
         MIG_TYPE_ERROR},
        {"port descriptor where memory is due", true,
         {words({1, 0, 0, mach_msg_port_descriptor_t::makeFlags(MACH_MSG_TYPE_MOVE_SEND), kNdrWord0, kNdrWord1, 0}),
          true},
         Action::Reply, MIG_TYPE_ERROR},
        {"size beyond the region", true,
         {words({1, 0, 1, oolFlags, kNdrWord0, kNdrWord1, 99}), true, std::nullopt, {'7'}, 4}, Action::Reply,
         MIG_TYPE_ERROR},
    };
    for (const Case& c : cases) {
        helperProcess.setResponder([&](const Received&, Reply& reply) {
            reply = c.reply;
            return c.action;
        });
        if (c.outOfLineRoutine) {
            std::optional<kestros::plist::Value> value = kestros::plist::Value::integer(int64_t(1));
            EXPECT_EQ(TVNHelperCopyPreferenceValue(helper, "a", "k", &value), (TVNHelperResult{2, c.code})) << c.what;
            EXPECT_FALSE(value.has_value()) << c.what;
        } else {
            bool success = false;
            EXPECT_EQ(TVNHelperCopyFile(helper, "/a", "/b", "c", &success), (TVNHelperResult{2, c.code})) << c.what;
            EXPECT_FALSE(success) << c.what;
        }
    }
    // A good reply after all the bad ones still works on the same thread's reply port.
    helperProcess.setResponder(nullptr);
    bool success = false;
    EXPECT_EQ(TVNHelperCopyFile(helper, "/a", "/b", "c", &success).code, 0);
    EXPECT_TRUE(success);
}

TEST_F(WireTest, OutOfLineReplyIsParsedAndItsRegionReleased) {
    FakeHelper& helperProcess = fake(kTVNDMHelperService);
    const auto list = kestros::plist::Value::array({kestros::plist::Value(std::string("apn1"))});
    helperProcess.dmValue = *kestros::plist::encodeBinary(list);
    TVNHelperRef helper = getDMHelper();
    std::optional<kestros::plist::Value> value;
    EXPECT_EQ(TVNHelperCopyDMValue(helper, "kFNKDeviceManagementAPNList", &value), (TVNHelperResult{2, 0}));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, list);
}

TEST_F(WireTest, UnreadableOutOfLineValueIsAFailure) {
    FakeHelper& helperProcess = fake(kTVNDMHelperService);
    helperProcess.dmValue = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't', '<'};
    TVNHelperRef helper = getDMHelper();
    std::optional<kestros::plist::Value> value;
    EXPECT_EQ(TVNHelperCopyDMValue(helper, "k", &value), (TVNHelperResult{2, KERN_FAILURE}));
    EXPECT_FALSE(value.has_value());
}

}  // namespace
}  // namespace tvnhelper::testing
