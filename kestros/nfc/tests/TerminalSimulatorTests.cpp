#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "DriverTestSupport.h"
#include "kestros/nfc/DriverControl.h"
#include "kestros/nfc/TerminalSimulator.h"

using namespace kestros;
using namespace kestros::nfc;
using namespace kestros::nfc::testsupport;
using ::testing::HasSubstr;

namespace {

Result<ControlCommand> parse(std::string_view text) {
    return parseControlCommand(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<PaymentScript> payment(std::string_view line) {
    std::vector<std::string> w;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) w.push_back(word);
    return parsePaymentArguments(w);
}

TEST(TerminalPayment, PayloadsAreWhatTheControllerReports) {
    auto p = payment("A0000000041010 1234 978");
    ASSERT_TRUE(p.ok()) << p.error().localizedDescription();
    EXPECT_EQ(hexFromBytes(transactionStartPayload(p->selectStatus)), "01019000");
    EXPECT_EQ(hexFromBytes(transactionEndPayload(*p)),
              std::string("0201" "9000" "0001") + hexFromBytes(Bytes(32, 0x5A)) + "0040" "0100" "E111" "9F0206000000001234" "5F2A020978" "9C0100");

    auto refund = payment("A0000000031010 999999999999 840 type=none result=0000 status=6A82 informative=0000 "
                          "id=0102030405060708091011121314151617181920212223242526272829303132");
    ASSERT_TRUE(refund.ok()) << refund.error().localizedDescription();
    EXPECT_EQ(hexFromBytes(transactionEndPayload(*refund)),
              "0201" "6A82" "0001" "0102030405060708091011121314151617181920212223242526272829303132"
              "0000" "0000" "E10E" "9F0206999999999999" "5F2A020840");
    // No currency: no currency tag.
    auto noCurrency = payment("A0000000041010 5 0");
    ASSERT_TRUE(noCurrency.ok());
    EXPECT_THAT(hexFromBytes(transactionEndPayload(*noCurrency)), ::testing::EndsWith("E10C9F02060000000000059C0100"));
}

TEST(TerminalPayment, RefusesBadArgumentsWithAReason) {
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"A0000000041010 1234", "takes AID MINOR CURRENCY"},
        {"A00000000Z 1234 978", "applet identifier"},
        {"A0000000041010000000000000000000AA 1 978", "applet identifier"},
        // Counted before conversion: thirteen digits never reach a number.
        {"A0000000041010 1234567890123 978", "1 to 12 decimal digits"},
        {"A0000000041010 99999999999999999999999 978", "1 to 12 decimal digits"},
        {"A0000000041010 12.34 978", "1 to 12 decimal digits"},
        {"A0000000041010 -5 978", "1 to 12 decimal digits"},
        {"A0000000041010 1 9780", "numeric code"},
        {"A0000000041010 1 EUR", "numeric code"},
        {"A0000000041010 1 978 type=GG", "type is one byte"},
        {"A0000000041010 1 978 type=100", "type is one byte"},
        {"A0000000041010 1 978 status=12345", "status is two bytes"},
        {"A0000000041010 1 978 id=0102", "id is 32 bytes"},
        {"A0000000041010 1 978 colour=blue", "unknown payment option \"colour\""},
        {"A0000000041010 1 978 quickly", "unknown payment option \"quickly\""},
    };
    for (auto& c : cases) {
        auto p = payment(c.line);
        ASSERT_FALSE(p.ok()) << c.line;
        EXPECT_THAT(p.error().localizedDescription(), HasSubstr(c.reason)) << c.line;
    }
}

TEST(TerminalScript, ParsesStepsAndNamesTheLineOfAFault) {
    auto steps = parseTerminalScript("# a loyalty reader, then a payment\n"
                                     "field on\r\n"
                                     "\n"
                                     "technology 1 0 0 1\n"
                                     "reader 00A404000A4F53452E5641532E303100 80CA01FF00\n"
                                     "wait 250\n"
                                     "reader leave\n"
                                     "pay A0000000041010 1234 978 stay");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    ASSERT_EQ(steps->size(), 5u + paymentSteps(*payment("A0000000041010 1234 978 stay")).size());
    EXPECT_EQ((*steps)[0].event.slot, kNFCallbackFieldChange);
    EXPECT_EQ((*steps)[2].event.readerCommands.size(), 2u);
    EXPECT_EQ((*steps)[3].kind, TerminalStep::Kind::Wait);
    EXPECT_EQ((*steps)[3].wait, std::chrono::milliseconds(250));
    EXPECT_EQ((*steps)[4].kind, TerminalStep::Kind::ReaderLeaves);
    EXPECT_EQ(steps->back().event.slot, kNFCallbackEndOfOperation) << "stay: the field is left on";

    std::string many;
    for (int i = 0; i < 513; ++i) many += "field on\n";
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "no step"},
        {"# nothing\n\n", "no step"},
        {"field on\nfield sideways", "line 2: \"field\" is on or off"},
        {"field on\n\nwait soon", "line 3: \"wait\" takes milliseconds"},
        {"wait 20000\nwait 10001", "line 2: the script waits longer than 30 s"},
        {"wait 999999", "line 1: \"wait\" takes milliseconds"},
        {"wait reader soon", "line 1: \"wait reader\" takes at most milliseconds"},
        {"wait 26000\nwait reader", "line 2: the script waits longer than 30 s"},
        {"pay A0 1 978\ntrace", "line 2: \"trace\" is not a terminal step"},
        {"restricted on", "line 1: \"restricted\" is not a terminal step"},
        {"script", "line 1: \"script\" has no script"},
        {"load", "line 1: \"load\" has no scenario"},
        {"pay A0000000041010 1234567890123 978", "line 1: amount"},
        {many, "line 513: more than 512 steps"},
    };
    for (auto& c : cases) {
        auto s = parseTerminalScript(c.text);
        ASSERT_FALSE(s.ok()) << c.text.substr(0, 40);
        EXPECT_THAT(s.error().localizedDescription(), HasSubstr(c.reason)) << c.text.substr(0, 40);
    }
}

TEST(TerminalScript, ComesAsAControlRequest) {
    auto script = parse("script\nfield on\nselect A0000000041010\nfield off\n");
    ASSERT_TRUE(script.ok()) << script.error().localizedDescription();
    EXPECT_EQ(script->kind, ControlCommand::Kind::Script);
    EXPECT_EQ(script->steps.size(), 3u);
    auto pay = parse("pay A0000000041010 1234 978");
    ASSERT_TRUE(pay.ok()) << pay.error().localizedDescription();
    EXPECT_EQ(pay->kind, ControlCommand::Kind::Script);
    EXPECT_EQ(pay->steps.size(), paymentSteps(*payment("A0000000041010 1234 978")).size());
    EXPECT_FALSE(parse("script extra\nfield on").ok());
    EXPECT_FALSE(parse("pay A0000000041010 1234 978\nfield on").ok());
}

class TerminalRunTest : public DriverTest {};

TEST_F(TerminalRunTest, APaymentFiresTheControllersCallbacksInOrderWithItsPauses) {
    ASSERT_TRUE(openAndLoad());
    auto pay = parse("pay A0000000041010 1234 978");
    ASSERT_TRUE(pay.ok());
    const int64_t before = clock().monotonicNanoseconds();
    EXPECT_EQ(runControlCommand(*pay), "ok\n");
    EXPECT_EQ(clock().monotonicNanoseconds() - before, 90'000'000) << "20 + 20 + 50 ms of pauses";

    std::vector<std::string> fired;
    for (const Fired& f : recorder.all()) fired.push_back(std::to_string(f.slot) + " " + f.detail);
    const std::string end = hexFromBytes(transactionEndPayload(*payment("A0000000041010 1234 978")));
    EXPECT_EQ(fired, (std::vector<std::string>{
                         std::to_string(kNFCallbackFieldChange) + " 1",
                         std::to_string(kNFCallbackTechnology) + " 1000 null",
                         std::to_string(kNFCallbackSelect) + " A0000000041010",
                         std::to_string(kNFCallbackTransaction) + " A0000000041010 01019000",
                         std::to_string(kNFCallbackRAPDUSent) + " ",
                         std::to_string(kNFCallbackTransaction) + " A0000000041010 " + end,
                         std::to_string(kNFCallbackEndOfOperation) + " ",
                         std::to_string(kNFCallbackFieldChange) + " 0",
                     }));
}

TEST_F(TerminalRunTest, AScriptCanWaitForTheReaderToBeAnswered) {
    ASSERT_TRUE(openAndLoad());
    // The reader comes first, so that the host's side below knows it; then the rest of the
    // script waits for it on a thread of its own.
    auto arrive = parseTerminalScript("reader 00A4040000 80CA000000\n");
    ASSERT_TRUE(arrive.ok());
    ASSERT_TRUE(runTerminalSteps(*arrive).ok());
    auto steps = parseTerminalScript("wait reader 10000\nfield off\n");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    ASSERT_EQ((*steps)[0].kind, TerminalStep::Kind::WaitReader);
    void* device = nullptr;
    {
        std::lock_guard l(recorder.m);
        device = recorder.lastReader;
    }
    ASSERT_TRUE(device);
    Status result;
    std::thread terminal([&] { result = runTerminalSteps(*steps); });
    // The host's side: read each command and answer it.
    for (const char* answer : {"6F009000", "9000"}) {
        NFData* command = NFDriverRemoteDevReceive(driver, device);
        if (!command) {
            ADD_FAILURE() << "the reader sent nothing";
            break;
        }
        NFDataRelease(command);
        Bytes b = hex(answer);
        EXPECT_EQ(NFDriverRemoteDevSend(driver, device, b.data(), uint32_t(b.size())), 1);
    }
    terminal.join();
    EXPECT_TRUE(result.ok()) << result.error().localizedDescription();
    // The field went only after the reader's last answer.
    auto trace = sim().trace();
    auto answered = std::find(trace.begin(), trace.end(), "reader <- 9000");
    auto fieldOff = std::find(trace.rbegin(), trace.rend(), "callback 1");
    ASSERT_NE(answered, trace.end());
    ASSERT_NE(fieldOff, trace.rend());
    EXPECT_LT(answered - trace.begin(), trace.rend() - fieldOff - 1);

    // Nobody answers this one.
    auto unanswered = parseTerminalScript("reader 00A4040000\nwait reader 50\nfield off\n");
    ASSERT_TRUE(unanswered.ok());
    auto st = runTerminalSteps(*unanswered);
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().localizedDescription(), HasSubstr("the reader was still in the field after 50 ms"));
    EXPECT_EQ(recorder.all().back().slot, uint32_t(kNFCallbackHostCardReader));
}

TEST_F(TerminalRunTest, WithoutAStackTheScriptStopsWithAnError) {
    auto pay = parse("pay A0000000041010 1234 978");
    ASSERT_TRUE(pay.ok());
    EXPECT_THAT(runControlCommand(*pay), HasSubstr("error: no controller stack is loaded"));
}

}  // namespace
