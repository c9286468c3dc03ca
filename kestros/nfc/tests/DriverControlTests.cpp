#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>

#include "DriverTestSupport.h"
#include "kestros/nfc/DriverControl.h"

using namespace kestros;
using namespace kestros::nfc;
using namespace kestros::nfc::testsupport;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

Result<ControlCommand> parse(std::string_view text) {
    return parseControlCommand(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<std::string> request(std::string_view text) {
    return sendDriverControlRequest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(DriverControlCommand, ParsesEachCommandIntoItsEvent) {
    struct Case {
        const char* text;
        uint32_t slot;
        const char* detail;  // what the event carries
    } cases[] = {
        {"field on", kNFCallbackFieldChange, "1"},
        {"field off\n", kNFCallbackFieldChange, "0"},
        {"select A0000001", kNFCallbackSelect, "A0000001"},
        {"transaction - 0102", kNFCallbackTransaction, "- 0102"},
        {"transaction A0 -", kNFCallbackTransaction, "A0 -"},
        {"technology 1 0 1 0 00000003", kNFCallbackTechnology, "1010 00000003"},
        {"technology 0 1 0 0", kNFCallbackTechnology, "0100 -"},
        {"event reset", kNFCallbackHardwareReset, ""},
        {"event restricted", kNFCallbackRestrictedMode, ""},
        {"event end", kNFCallbackEndOfOperation, ""},
        {"event rapdu", kNFCallbackRAPDUSent, ""},
        {"event pll", kNFCallbackPLLUnlock, ""},
        {"reader 00A4 80CA", kNFCallbackHostCardReader, "00A4,80CA,"},
    };
    auto opt = [](const std::optional<Bytes>& b) { return b ? hexFromBytes(*b) : std::string("-"); };
    for (auto& c : cases) {
        auto cmd = parse(c.text);
        ASSERT_TRUE(cmd.ok()) << c.text << ": " << cmd.error().localizedDescription();
        ASSERT_EQ(cmd->kind, ControlCommand::Kind::Event) << c.text;
        const DriverEvent& e = cmd->event;
        EXPECT_EQ(e.slot, c.slot) << c.text;
        std::string detail;
        if (e.slot == kNFCallbackFieldChange) detail = std::to_string(e.fieldPresent);
        if (e.slot == kNFCallbackSelect) detail = opt(e.aid);
        if (e.slot == kNFCallbackTransaction) detail = opt(e.aid) + " " + opt(e.payload);
        if (e.slot == kNFCallbackTechnology)
            for (int i = 0; i < 4; ++i) detail += std::to_string(e.technology[i]);
        if (e.slot == kNFCallbackTechnology) detail += " " + opt(e.technologyBytes);
        if (e.slot == kNFCallbackHostCardReader)
            for (auto& r : e.readerCommands) detail += hexFromBytes(r) + ",";
        EXPECT_EQ(detail, c.detail) << c.text;
    }
}

TEST(DriverControlCommand, RefusesMalformedRequestsWithAReason) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "empty request"},
        {"field", "takes 1 arguments"},
        {"field maybe", "is on or off"},
        {"select 0G", "is not hex"},
        {"technology 2 0 0 0", "flags are 0 or 1"},
        {"event boom", "unknown event"},
        {"reader", "the reader's commands"},
        {"trace\nmore", "only \"load\" and \"script\" carry a body"},
        {"load", "no scenario"},
        {"load\n{\"rules\": 3}", "\"rules\" is not an array"},
        {"launch", "unknown command"},
        {std::string(kMaxControlMessage + 1, 'x'), "request too long"},
    };
    for (auto& c : cases) {
        auto cmd = parse(c.text);
        ASSERT_FALSE(cmd.ok()) << c.text.substr(0, 40);
        EXPECT_THAT(cmd.error().localizedDescription(), HasSubstr(c.reason)) << c.text.substr(0, 40);
    }
}

class DriverControlTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(startDriverControl().ok());
    }
};

TEST_F(DriverControlTest, ARequestOnTheSocketDrivesTheControllerAndReadsItsTrace) {
    ASSERT_TRUE(openAndLoad());
    auto on = request("field on");
    ASSERT_TRUE(on.ok()) << on.error().localizedDescription();
    EXPECT_EQ(*on, "ok\n");
    // The reply comes after the callback ran.
    ASSERT_EQ(recorder.all().size(), 1u);
    EXPECT_EQ(recorder.all()[0].detail, "1");

    auto load = request(R"(load
{"rules": [{"request": "00A4040009A00000015143525300", "responses": ["6310", "9000"]}]})");
    ASSERT_TRUE(load.ok());
    EXPECT_EQ(*load, "ok\n");
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "6310");
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "9000");

    auto trace = request("trace");
    ASSERT_TRUE(trace.ok());
    EXPECT_THAT(*trace, StartsWith("ok\nopen name=\"sim0\""));
    EXPECT_THAT(*trace, HasSubstr("callback 1\n"));
    EXPECT_THAT(*trace, HasSubstr("transceive 00A4040009A00000015143525300 -> 9000\n"));
    auto counts = request("counts");
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(*counts, "ok\nopen=1 load=1 unload=0 close=0\n");
}

TEST_F(DriverControlTest, RefusalsComeBackAsErrors) {
    auto noStack = request("field on");
    ASSERT_TRUE(noStack.ok());
    EXPECT_EQ(*noStack, "error: no controller stack is loaded");
    auto bad = request("field sideways");
    ASSERT_TRUE(bad.ok());
    EXPECT_THAT(*bad, StartsWith("error: \"field\" is on or off"));
    EXPECT_TRUE(logs().contains("nfc: control request dropped"));
}

// Another user's request is refused, and the refusal reaches it (needs root to be another user).
TEST_F(DriverControlTest, AnotherUsersRequestIsToldItIsNotAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        std::string said = "setuid failed";
        if (::setresgid(501, 501, 501) == 0 && ::setresuid(501, 501, 501) == 0) {
            auto r = request("trace");
            said = r.ok() ? *r : "failed: " + r.error().localizedDescription();
        }
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string heard;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(heard, "error: not allowed");
    EXPECT_TRUE(logs().contains("control request from uid 501 refused"));
}

TEST_F(DriverControlTest, NoReplyWhenNoControllerListens) {
    stopDriverControlForTests();
    auto r = request("trace");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().localizedDescription(), HasSubstr("no NFC controller is running"));
}

}  // namespace
