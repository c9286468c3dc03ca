// The helper handle (connection, invalidation, time-out) and the client functions' argument
// checks and results.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Helper/Shared/Client/tests/HelperTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/ExpectAssertion.h"

using namespace kestros::mach;

namespace tvnhelper::testing {
namespace {

using HandleTest = HelperTest;

TEST_F(HandleTest, WithoutAHelperInitGivesAnUnconnectedHandleAfterTwoLookUps) {
    TVNHelperRef helper = getRootHelper();
    ASSERT_TRUE(helper);
    EXPECT_EQ(TVNHelperGetServerMachPort(helper), 0u);
    EXPECT_EQ(logs().count("Unable to locate service: com.quillon.telvane.root-helper. Are the Telvane helper "
                           "processes present on the system?"),
              2u);
    EXPECT_EQ(logs().count("Unable to initialize the helper object for service com.quillon.telvane.root-helper"), 1u);
    EXPECT_EQ(TVNHelperStartupRequest(helper), (TVNHelperResult{2, MACH_SEND_INVALID_DEST}));
    EXPECT_NE(helper->description().find(",0 ["), std::string::npos) << helper->description();
}

TEST_F(HandleTest, EachAccessorCallMakesANewSession) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    TVNHelperRef a = getMobileHelper();
    TVNHelperRef b = getMobileHelper();
    EXPECT_NE(TVNHelperGetServerMachPort(a), 0u);
    EXPECT_NE(TVNHelperGetServerMachPort(b), 0u);
    EXPECT_NE(TVNHelperGetServerMachPort(a), TVNHelperGetServerMachPort(b));
    EXPECT_EQ(helperProcess.checkIns(), 2u);
    EXPECT_FALSE(logs().contains("Unable to locate service"));
}

TEST_F(HandleTest, NullHandleIsAProgrammingError) {
    TVNHelperRef none;
    EXPECT_ASSERTION_FAILURE(TVNHelperGetServerMachPort(none), "helper");
    EXPECT_ASSERTION_FAILURE(TVNHelperDestroy(none), "helper");
}

struct CallbackCount {
    int calls = 0;
    TVNHelper* seen = nullptr;
    static void callback(void* context, TVNHelper* helper) {
        auto* self = static_cast<CallbackCount*>(context);
        ++self->calls;
        self->seen = helper;
    }
};

TEST_F(HandleTest, HelperDeathDisconnectsForGoodAndCallsTheOwnerOnce) {
    FakeHelper& helperProcess = fake(kTVNDMHelperService);
    CallbackCount count;
    TVNHelperRef helper = getDMHelper(&CallbackCount::callback, &count);
    ASSERT_NE(TVNHelperGetServerMachPort(helper), 0u);
    helperProcess.die();
    drain();
    EXPECT_EQ(count.calls, 1);
    EXPECT_EQ(count.seen, helper.get());
    EXPECT_EQ(TVNHelperGetServerMachPort(helper), 0u);
    bool started = true;
    EXPECT_EQ(TVNHelperStartDMSession(helper, 3, 2, &started), (TVNHelperResult{2, MACH_SEND_INVALID_DEST}));
    EXPECT_TRUE(started) << "untouched on failure";
    drain();
    helper.reset();
    EXPECT_EQ(count.calls, 1) << "once, and not again when the last reference goes";
}

TEST_F(HandleTest, ReleasingTheHandleDoesNotCallTheOwner) {
    fake(kTVNDMHelperService);
    CallbackCount count;
    TVNHelperRef helper = getDMHelper(&CallbackCount::callback, &count);
    ASSERT_NE(TVNHelperGetServerMachPort(helper), 0u);
    TVNHelperDestroy(helper);
    drain();
    EXPECT_EQ(count.calls, 0);
}

TEST_F(HandleTest, HungHelperMakesTheCallFailAfterItsTimeOut) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    helperProcess.setResponder([](const Received&, Reply&) { return Action::Hold; });
    TVNHelperRef helper = getMobileHelper();
    helper->setCallTimeout(std::chrono::seconds(3));
    // The call blocks this thread; another moves the clock once the helper holds the request.
    std::thread mover([&] {
        if (!helperProcess.waitForRequests(1)) return;
        clock().advance(std::chrono::seconds(2));
        clock().advance(std::chrono::seconds(1));
    });
    std::string country = "stale";
    const TVNHelperResult result = TVNHelperCopyCurrentCountryCode(helper, &country);
    mover.join();
    EXPECT_EQ(result, (TVNHelperResult{2, MACH_RCV_TIMED_OUT}));
    EXPECT_EQ(country, "") << "nothing copied out";
    EXPECT_TRUE(logs().contains("Telvane helper routine 8683566 timed out after 3000 ms"));

    // The helper answers the abandoned request late; that answer must not meet the next call of
    // this thread, which has to see its own reply.
    helperProcess.setResponder(nullptr);
    helperProcess.answerHeld();
    helperProcess.countryCode = "fr";
    EXPECT_EQ(TVNHelperCopyCurrentCountryCode(helper, &country).code, 0);
    EXPECT_EQ(country, "fr");
}

// ---- client functions -----------------------------------------------------------------------

TEST_F(HandleTest, ConsoleWriteSendsAtMost1024Bytes) {
    FakeHelper& helperProcess = fake(kTVNRootHelperService);
    TVNHelperRef helper = getRootHelper();
    std::string text(5000, 'a');
    text[1023] = 'z';
    text[1024] = 'y';
    int32_t written = 0;
    EXPECT_EQ(TVNHelperWriteConsole(helper, text.data(), text.size(), &written), (TVNHelperResult{2, 0}));
    EXPECT_EQ(written, 1024);
    ASSERT_TRUE(helperProcess.waitForRequests(1));
    const auto m = helperProcess.requests().at(0).bytes;
    ASSERT_EQ(m.size(), 1060u);
    EXPECT_EQ(m[32 + 1023], 'z');
    int32_t count = 0;
    std::memcpy(&count, m.data() + 32 + 1024, 4);
    EXPECT_EQ(count, 1024);
}

TEST_F(HandleTest, TokensRoundTripAndAFailedReadLeavesNone) {
    FakeHelper& helperProcess = fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    std::optional<std::string> token = "stale";
    EXPECT_EQ(TVNHelperTokenStorage(helper, "vm", &token), (TVNHelperResult{2, KERN_FAILURE}));
    EXPECT_FALSE(token.has_value());
    EXPECT_EQ(TVNHelperTokenStorage(helper, "2026-01-01 note", "vm").code, 0);
    EXPECT_EQ(TVNHelperTokenStorage(helper, "plain").code, 0);
    EXPECT_EQ(TVNHelperTokenStorage(helper, "vm", &token).code, 0);
    EXPECT_EQ(token, "2026-01-01 note");
    EXPECT_EQ(TVNHelperTokenStorage(helper, nullptr, &token).code, 0);
    EXPECT_EQ(token, "plain");
    EXPECT_EQ(TVNHelperTokenStorage(helper, nullptr).code, 0);
    EXPECT_EQ(helperProcess.tokens.count(""), 0u);
}

TEST_F(HandleTest, PreferenceValueRoundTrips) {
    fake(kTVNMobileHelperService);
    TVNHelperRef helper = getMobileHelper();
    const auto languages = kestros::plist::Value::array({kestros::plist::Value("en"), kestros::plist::Value("pt")});
    EXPECT_EQ(TVNHelperSetPreferenceValue(helper, ".GlobalPreferences", "QuillonLanguages", &languages).code, 0);
    std::optional<kestros::plist::Value> read;
    EXPECT_EQ(TVNHelperCopyPreferenceValue(helper, ".GlobalPreferences", "QuillonLanguages", &read).code, 0);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, languages);
    EXPECT_EQ(TVNHelperCopyPreferenceValue(helper, ".GlobalPreferences", "Other", &read).code, 0);
    EXPECT_FALSE(read.has_value());
}

TEST_F(HandleTest, DMAccountDetailsWithoutDataAnswerSuccessNotAccepted) {
    FakeHelper& helperProcess = fake(kTVNDMHelperService);
    TVNHelperRef helper = getDMHelper();
    bool accepted = true;
    EXPECT_EQ(TVNHelperSetDMAccountDetails(helper, nullptr, &accepted), (TVNHelperResult{2, 0}));
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(logs().contains("Failed to set DM account details - No data provided!"));
    const auto details = kestros::plist::Value::dictionary({{"server", kestros::plist::Value("dm.example")}});
    EXPECT_EQ(TVNHelperSetDMAccountDetails(helper, &details, &accepted).code, 0);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(helperProcess.waitForRequests(1));
    auto sent = kestros::plist::decodeBinary(helperProcess.requests().at(0).ool);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, details);

    helperProcess.setResponder([](const Received&, Reply& reply) {
        reply.body = FakeHelper::errorBody(9);
        return Action::Reply;
    });
    EXPECT_EQ(TVNHelperSetDMAccountDetails(helper, &details, &accepted), (TVNHelperResult{2, 9}));
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(logs().contains("Failed to set DM account details (result:9)"));
}

TEST_F(HandleTest, BadArgumentsAreRefusedWithoutSending) {
    FakeHelper& mobileProcess = fake(kTVNMobileHelperService);
    FakeHelper& rootProcess = fake(kTVNRootHelperService);
    FakeHelper& dmProcess = fake(kTVNDMHelperService);
    TVNHelperRef mobile = getMobileHelper(), root = getRootHelper(), dm = getDMHelper();
    const std::string path255(255, 'p'), path256(256, 'p'), path1023(1023, 'p'), path1024(1024, 'p');
    const char* notUtf8 = "key\xff";
    const char* overlong = "\xc0\xaf";  // "/" in a form that does not convert
    bool flag = false;
    std::optional<std::string> token;
    std::optional<kestros::plist::Value> value;
    std::string country;
    const TVNHelperResult kNull{1, EINVAL}, kFive{2, KERN_FAILURE}, kLong{1, ENAMETOOLONG};
    struct Case {
        const char* what;
        std::function<TVNHelperResult()> call;
        TVNHelperResult expected;
    } cases[] = {
        {"copy file, null source", [&] { return TVNHelperCopyFile(mobile, nullptr, "/b", "c", &flag); }, kNull},
        {"copy file, null out", [&] { return TVNHelperCopyFile(mobile, "/a", "/b", "c", nullptr); }, kNull},
        {"copy logs, null path", [&] { return TVNHelperCopyLogsToMobile(mobile, nullptr, &flag); }, kNull},
        {"copy logs, null out", [&] { return TVNHelperCopyLogsToMobile(mobile, "/p", nullptr); }, kNull},
        {"syslog, null path", [&] { return TVNHelperSyslogCapture(root, nullptr); }, kNull},
        {"link, null target", [&] { return TVNHelperLinkBundle(mobile, nullptr, "/l", "d"); }, kNull},
        {"named store, null name", [&] { return TVNHelperTokenStorage(mobile, "t", static_cast<const char*>(nullptr)); },
         kFive},
        {"token read, null out", [&] { return TVNHelperTokenStorage(mobile, "n", static_cast<std::optional<std::string>*>(nullptr)); },
         kFive},
        {"country code, null out", [&] { return TVNHelperCopyCurrentCountryCode(mobile, nullptr); }, kFive},
        {"preference read, key does not convert",
         [&] { return TVNHelperCopyPreferenceValue(mobile, "com.x", notUtf8, &value); }, kFive},
        {"preference write, key does not convert",
         [&] { return TVNHelperSetPreferenceValue(mobile, "com.x", notUtf8, nullptr); }, kFive},
        {"preference read, overlong form", [&] { return TVNHelperCopyPreferenceValue(mobile, overlong, "k", &value); },
         kFive},
        {"dm value, key does not convert", [&] { return TVNHelperCopyDMValue(dm, notUtf8, &value); }, kFive},
        {"dm value, null out", [&] { return TVNHelperCopyDMValue(dm, "k", nullptr); }, kFive},
        {"syslog path of 1024", [&] { return TVNHelperSyslogCapture(root, path1024.c_str()); }, kLong},
        {"copy file name of 256", [&] { return TVNHelperCopyFile(mobile, "/a", "/b", path256.c_str(), &flag); }, kLong},
        {"copy logs path of 256", [&] { return TVNHelperCopyLogsToMobile(mobile, path256.c_str(), &flag); }, kLong},
        {"link path of 1024", [&] { return TVNHelperLinkBundle(mobile, "/t", path1024.c_str(), nullptr); }, kLong},
        {"unlink domain of 1024", [&] { return TVNHelperLinkBundle(mobile, "/l", path1024.c_str()); }, kLong},
        {"token of 256", [&] { return TVNHelperTokenStorage(mobile, path256.c_str()); }, kLong},
        {"preference key of 256", [&] { return TVNHelperCopyPreferenceValue(mobile, "a", path256.c_str(), &value); },
         kLong},
        {"dm key of 256", [&] { return TVNHelperCopyDMValue(dm, path256.c_str(), &value); }, kLong},
        {"console, null bytes", [&] { return TVNHelperWriteDebugConsole(root, nullptr, 3, nullptr); }, kNull},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_TRUE(mobileProcess.requests().empty());
    EXPECT_TRUE(rootProcess.requests().empty());
    EXPECT_TRUE(dmProcess.requests().empty());

    // The longest texts that fit are sent whole.
    EXPECT_EQ(TVNHelperSyslogCapture(root, path1023.c_str()).code, 0);
    EXPECT_EQ(TVNHelperCopyLogsToMobile(mobile, path255.c_str(), &flag).code, 0);
    ASSERT_TRUE(rootProcess.waitForRequests(1));
    const auto m = rootProcess.requests().at(0).bytes;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 32)), path1023);
}

}  // namespace
}  // namespace tvnhelper::testing
