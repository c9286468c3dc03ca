/*
 * Runs the driver wrapper between a simulated controller and a recording delegate and checks both
 * sides: the simulator's trace, counts and configurations below, the delegate's lines, logs and
 * metrics above. Tests open sessions, inject events and step time with advance() to reach the
 * exact limits of the field timers. Since take() empties the delegate's list, an expectation
 * covers just the steps since the last one, and steps within a test cannot be reordered freely.
 * Scenarios are loaded while the driver is closed, so that the next open works with them.
 */
#include <gmock/gmock.h>

#include <cstdlib>

#include "NFDriverWrapperTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/DriverScenario.h"
#include "tapnard/HardwareManager/NFSecureElementHandle.h"

using namespace std::chrono_literals;
using namespace tapnard;
using namespace tapnard::testsupport;
using kestros::nfc::Bytes;
using kestros::nfc::DriverEvent;
using kestros::nfc::NFRoutingTable;
using kestros::plist::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Calls = std::vector<std::string>;

// The literal must parse as hex, because the result is dereferenced at once.
Bytes hex(std::string_view text) { return *kestros::nfc::bytesFromHex(text); }

// A secure element that answers one SELECT.
kestros::nfc::DriverScenario answeringScenario() {
    kestros::nfc::DriverScenario s;
    // The command is a SELECT by name: header 00A40400, length 07, then the seven identifier
    // bytes. The answer ends in the status word 9000.
    s.rules.push_back({hex("00A4040007A0000000031010"), false, {hex("6F0A9000")}, {}, {}});
    return s;
}

// Sets an environment variable for one scope and puts the earlier state back at the end, so later
// tests in the process do not see it. The name is kept as a pointer, not copied, so it must
// outlive the object; a string literal does.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before setenv runs, since that call may invalidate the storage getenv pointed to.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // A variable that was unset must become unset again; restoring it as an empty string would
        // leave it visible to getenv.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sessions

TEST_F(DriverWrapperTest, SessionsAreCountedAndOnlyTheLastCloseStopsTheStack) {
    // Supplies the name="sim7" of the expected open line, so it has to be in place before the
    // driver opens.
    ScopedEnv device("FJORDEL_DEVICE", "sim7");
    auto& w = make();
    w.setFlags(kestros::nfc::kNFDriverFlagLogAPDU);
    ASSERT_TRUE(w.openSession());
    ASSERT_TRUE(w.openSession());
    EXPECT_TRUE(logs().contains("starting stack"));
    EXPECT_EQ(sim().counts().open, 1u) << "the second session reuses the open driver";
    w.closeSession();
    EXPECT_TRUE(w.isDriverOpen());
    EXPECT_FALSE(logs().contains("stopping stack"));
    w.closeSession();
    EXPECT_FALSE(w.isDriverOpen());
    EXPECT_TRUE(logs().contains("stopping stack"));

    // The whole conversation with the driver in order: one open, the callbacks for slots 0 to 9
    // before the stack loads, and the unload before the close. Two sessions leave just one of
    // each.
    std::vector<std::string> expected{"open name=\"sim7\" flags=0x10"};
    for (int i = 0; i < 10; ++i) expected.push_back("set callback " + std::to_string(i));
    expected.insert(expected.end(), {"load", "unload", "close"});
    EXPECT_EQ(sim().trace(), expected);

    // Flags set while open reach the driver at the next open only.
    w.setFlags(0);
    ASSERT_TRUE(w.openSession());
    // The expected list has 14 lines (1 open, 10 callbacks, 3 more) and the trace keeps growing,
    // so index 14 is the first line of the second open.
    EXPECT_EQ(sim().trace()[expected.size()], "open name=\"sim7\" flags=0x00");
}

// A card exchange holds the controller only while someone else keeps it open: joining is one
// step, so the last holder's close either comes first (nothing joined, nothing reopened) or after
// (the driver stays open until the exchange lets go).
TEST_F(DriverWrapperTest, AJoinedSessionNeverOpensAClosedDriverAndKeepsAnOpenOneOpen) {
    auto& w = make();
    // With no session there is nothing to join: the call fails, the count stays 0 and the driver
    // is not touched.
    EXPECT_FALSE(w.openSessionIfDriverOpen());
    EXPECT_EQ(w.sessionCount(), 0);
    EXPECT_EQ(sim().counts().open, 0u);

    ASSERT_TRUE(w.openSession());
    ASSERT_TRUE(w.openSessionIfDriverOpen());
    EXPECT_EQ(w.sessionCount(), 2);
    w.closeSession();
    EXPECT_TRUE(w.isDriverOpen()) << "the joined session still holds it";
    w.closeSession();
    EXPECT_FALSE(w.isDriverOpen());
    // A driver that was open earlier can be joined no more than one that never was. The open count
    // below stays at 1, from the single openSession() call.
    EXPECT_FALSE(w.openSessionIfDriverOpen());
    EXPECT_FALSE(w.isDriverOpen());
    EXPECT_EQ(sim().counts().open, 1u);
}

TEST_F(DriverWrapperTest, OpenAndLoadFailuresLeaveTheWrapperClosedAndTheNextOpenRetries) {
    auto& w = make();
    // A failed open must not be counted as a session, or the retry would take the driver for open
    // and skip opening it.
    sim().failNextOpens(1);
    EXPECT_FALSE(w.openSession());
    EXPECT_EQ(w.sessionCount(), 0);
    EXPECT_TRUE(logs().contains("Failed to open device: (null)"));

    // Here the open succeeds and the load fails, so the wrapper has to undo the open. The one
    // close counted below comes from this step, as the failed open before it left nothing to
    // close.
    sim().failNextLoads(1);
    EXPECT_FALSE(w.openSession());
    EXPECT_EQ(w.sessionCount(), 0);
    EXPECT_FALSE(w.isDriverOpen());
    EXPECT_TRUE(logs().contains("Failed to start stack"));
    EXPECT_EQ(sim().counts().close, 1u) << "a driver whose stack did not load is closed";

    // Both injected failures are used up by now, and the same wrapper recovers without being
    // rebuilt.
    EXPECT_TRUE(w.openSession());
    EXPECT_EQ(w.sessionCount(), 1);
    EXPECT_TRUE(sim().stackLoaded());
}

TEST_F(DriverWrapperTest, ACloseWithoutASessionIsReportedAndChangesNothing) {
    auto& w = make();
    // The count must not drop below zero: from -1, the next open would bring it to 0, which reads
    // as no session.
    w.closeSession();
    EXPECT_TRUE(logs().contains("Session over released"));
    EXPECT_EQ(w.sessionCount(), 0);
    EXPECT_EQ(sim().counts().close, 0u);
}

TEST_F(DriverWrapperTest, CallsThatNeedTheDriverFailWhileItIsClosed) {
    auto& w = make();
    uint8_t value = 0;
    const Bytes command = hex("00A4040000");
    // Failure takes the form of the call's return type: nullopt for an answer, false for an
    // action, nullptr for data read from a reader.
    EXPECT_EQ(w.secureElementTransceive(command), std::nullopt);
    EXPECT_FALSE(w.setSecureElementAlwaysOn(true));
    EXPECT_FALSE(w.readBoosterRegister(0x12, &value));
    EXPECT_FALSE(w.sendBoosterCommand(command));
    EXPECT_FALSE(w.setSecureElementRouting({2, 0, 0}, false));
    // Remote-device I/O and the delayed wake check the handle too: a close (sleep forcing
    // routing off) may come between a reader's detection and its exchange.
    int device = 0;
    // The address of a local int serves as the device handle, because the calls have to fail on
    // the closed driver before the handle matters.
    EXPECT_EQ(w.readFromHCEDevice(&device), nullptr);
    EXPECT_FALSE(w.sendToHCEDevice(&device, command.data(), uint32_t(command.size())));
    EXPECT_FALSE(w.triggerDelayedWake(3));
    // A refused call must log its own method name, so that the log tells which call came too late.
    for (const char* method : {"secureElementTransceive", "setSecureElementAlwaysOn", "readBoosterRegister",
                               "sendBoosterCommand", "setSecureElementRouting", "readFromHCEDevice",
                               "sendToHCEDevice", "triggerDelayedWake"})
        EXPECT_TRUE(logs().contains(std::string("-[NFDriverWrapper ") + method + "]")) << method;
    // Returning false is not enough; the refused wake must not have reached the controller either.
    EXPECT_TRUE(sim().delayedWakes().empty());
    // This call answers with a number instead of a failure flag: an argument of 7 gives 14 while
    // the driver is closed.
    EXPECT_EQ(w.triggerAssertion(7), 14u);
}

// Controller events

TEST_F(DriverWrapperTest, EachCallbackSlotReachesItsDelegateCallAndMetrics) {
    auto& w = open();
    struct Case {
        uint32_t slot;
        Calls calls;
        // Null means that the case checks no metric, not that none is posted.
        const char* metric;
    };
    const Case cases[] = {
        {kestros::nfc::kNFCallbackHardwareReset, {"hardware reset"}, nullptr},
        {kestros::nfc::kNFCallbackRestrictedMode, {"restricted mode"}, nullptr},
        {kestros::nfc::kNFCallbackEndOfOperation, {"end of operation"}, "postMTXTransactionEndOfOperation"},
        {kestros::nfc::kNFCallbackRAPDUSent, {}, "postMTXTransactionLastRAPDU"},
        {kestros::nfc::kNFCallbackPLLUnlock, {}, "postMTXPLLUnlockEvent:"},
    };
    // The cases share one open wrapper and the metrics are not reset between them. A count of 1
    // therefore also shows that no other case so far has posted under that name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        DriverEvent e;
        e.slot = c.slot;
        fire(e);
        EXPECT_EQ(delegate->take(), c.calls);
        if (c.metric) {
            EXPECT_EQ(metricsNamed(c.metric), 1u);
        }
    }
    // Set by the end-of-operation and RAPDU cases of the loop, and still standing after the events
    // that followed them.
    EXPECT_TRUE(w.hasTransactionEnded());
    EXPECT_TRUE(w.hasSentRAPDU());
    auto pll = kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXPLLUnlockEvent:");
    ASSERT_EQ(pll.size(), 1u);
    // False although a hardware reset was delivered earlier in the loop.
    EXPECT_EQ(pll[0].params.get("inReset")->truthValue(), false);
}

TEST_F(DriverWrapperTest, ASelectGivesTheAppletIdentifierInHexAndOneWithoutItIsDropped) {
    open();
    DriverEvent select;
    select.slot = kestros::nfc::kNFCallbackSelect;
    select.aid = hex("a0000000031010");
    fire(select);
    EXPECT_THAT(delegate->take(), ElementsAre("select A0000000031010"));
    EXPECT_EQ(metricsNamed("postMTXSESelectEventWithAID:"), 1u);

    // No record, and a record of no bytes: neither names an applet.
    for (std::optional<Bytes> missing : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
        SCOPED_TRACE(missing ? "empty identifier" : "no identifier");
        // Cleared in both rounds, so the second cannot pass on the message logged by the first.
        logs().clear();
        select.aid = missing;
        fire(select);
        EXPECT_THAT(delegate->take(), IsEmpty());
        // Still 1, from the valid select above: the metrics are kept, so a dropped event that
        // posted one would make it 2.
        EXPECT_EQ(metricsNamed("postMTXSESelectEventWithAID:"), 1u);
        EXPECT_TRUE(logs().contains("Select event without an applet identifier; dropped"));
    }
}

TEST_F(DriverWrapperTest, TransactionPayloadsAreDecodedAndTooShortOnesDropped) {
    open();
    DriverEvent e;
    e.slot = kestros::nfc::kNFCallbackTransaction;
    e.aid = hex("A0000000031010");
    e.payload = hex("01");
    fire(e);
    // With neither identifier nor payload, the length is what gets reported, and a missing payload
    // prints as (null) instead of a length.
    e.aid.reset();
    e.payload.reset();
    fire(e);
    EXPECT_THAT(delegate->take(), IsEmpty());
    EXPECT_TRUE(logs().contains("Invalid length: {length = 1}"));
    EXPECT_TRUE(logs().contains("Invalid length: (null)"));
    e.aid = hex("A0000000031010");
    // Type 01, version 01 and status 9000 make a complete start record of four bytes, which shows
    // that the dropped payloads before it did not block later ones.
    e.payload = hex("01019000");
    fire(e);
    EXPECT_EQ(delegate->take(), std::vector<std::string>{"start"});
}

TEST_F(DriverWrapperTest, AReaderForTheHostComesAsAHandleWhoseIOGoesThroughTheWrapper) {
    auto& w = open();
    ASSERT_TRUE(sim().readerArrives({hex("00A4040007F0010203040506")}));
    sim().waitUntilDelivered();
    ASSERT_THAT(delegate->take(), ElementsAre("reader"));
    auto reader = delegate->lastReader();
    ASSERT_TRUE(reader);
    // The handle leads back to this very wrapper, so I/O on the device meets the same
    // closed-driver checks as other calls.
    EXPECT_EQ(reader->driver().get(), &w);

    NFDataPtr command = w.readFromHCEDevice(reader->devHandle());
    ASSERT_TRUE(command);
    EXPECT_EQ(Bytes(command->bytes, command->bytes + command->length), hex("00A4040007F0010203040506"));
    const Bytes answer = hex("9000");
    EXPECT_TRUE(w.sendToHCEDevice(reader->devHandle(), answer.data(), uint32_t(answer.size())));
    EXPECT_THAT(sim().readerResponses(), ElementsAre(answer));
    // The reader was scripted with one command, so nothing follows its answer. Since nullptr is
    // also the result on a closed driver, a caller can only take it as the end of the exchange.
    EXPECT_EQ(w.readFromHCEDevice(reader->devHandle()), nullptr) << "the reader has left";

    EXPECT_TRUE(w.triggerDelayedWake(5));
    EXPECT_THAT(sim().delayedWakes(), ElementsAre(5));
}

TEST_F(DriverWrapperTest, TechnologyReportsBecomeEventsWithTheirMaskAndMode) {
    open();
    struct Case {
        uint8_t a, b, f, vas;
        std::optional<Bytes> bytes;
        const char* expected;
    };
    // The flags add 0x01, 0x02, 0x04 and 0x08 to the mask. In the third row 1, 0, 1, 7 gives 0x01
    // + 0x04 + 0x08 = 0x0D, so a vas of 7 counts once, and 0xFE ends in binary 10, which is mode
    // 2. Mode 4 appears where no mode can be read; it lies just above the 0 to 3 that two bits can
    // hold. The fifth byte of the last row has no effect.
    const Case cases[] = {
        {1, 0, 0, 0, std::nullopt, "tech 0x01 mode 4"},
        {0, 1, 1, 0, hex("000000"), "tech 0x06 mode 4"},     // shorter than 4 bytes: no mode
        {1, 0, 1, 7, hex("000000FE"), "tech 0x0D mode 2"},  // low two bits of byte 3
        {0, 0, 0, 1, hex("0000000301"), "tech 0x08 mode 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        technology(c.a, c.b, c.f, c.vas, c.bytes);
        EXPECT_THAT(delegate->take(), ElementsAre(c.expected));
        // One forwarded event a field presence; a field loss starts a new one.
        field(true);
        field(false);
        // The loss has to be believed before the next round, otherwise its technology event would
        // count as the second of the same presence and be dropped.
        advance(250ms);
        delegate->take();
    }
}

// Field presence

TEST_F(DriverWrapperTest, AFieldBackWithinACoalescingPeriodIsNotAnnouncedAgain) {
    auto& w = open();
    field(true);
    EXPECT_THAT(delegate->take(), ElementsAre("field 1"));
    EXPECT_TRUE(w.fieldPresent());
    EXPECT_EQ(fieldDetectHolds(), 1);

    // The controller's report of a loss gives "field reset" at once, while "field 0" waits until
    // the loss is believed.
    field(false);
    EXPECT_THAT(delegate->take(), ElementsAre("field reset"));
    // 100 ms lies within the 250 ms period, so the return cancels the pending loss. The full
    // second after it gives a timer that was not cancelled time to show itself as a late "field
    // 0".
    advance(100ms);
    field(true);
    advance(1s);
    EXPECT_THAT(delegate->take(), IsEmpty());
    EXPECT_TRUE(w.fieldPresent());
    // One hold, not two: the returning field belongs to the same presence and must not take the
    // assertion again, or a single release would leave it held.
    EXPECT_EQ(fieldDetectHolds(), 1);
}

TEST_F(DriverWrapperTest, AFieldLossIsBelievedAfterACoalescingPeriodAndReleasesTheAssertion) {
    auto& w = open();
    field(true);
    field(false);
    // 249 ms and then 1 ms put the limit at exactly 250 ms; until then fieldPresent() still says
    // true although the controller has reported the loss.
    advance(249ms);
    EXPECT_TRUE(w.fieldPresent());
    EXPECT_THAT(delegate->take(), ElementsAre("field 1", "field reset"));
    advance(1ms);
    EXPECT_FALSE(w.fieldPresent());
    EXPECT_THAT(delegate->take(), ElementsAre("field 0"));
    EXPECT_EQ(fieldDetectHolds(), 0);

    auto fieldMetrics = kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXFieldEventWithFieldOn:withTechnology:");
    // One record for the field coming on and one for the believed loss; the reset in between posts
    // none under this name.
    ASSERT_EQ(fieldMetrics.size(), 2u);
    EXPECT_TRUE(fieldMetrics[0].params.get("fieldOn")->truthValue());
    EXPECT_FALSE(fieldMetrics[1].params.get("fieldOn")->truthValue());

    auto power = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog);
    // The power log follows the believed state too, with one record for a change and the new state
    // as its payload.
    ASSERT_EQ(power.size(), 2u);
    EXPECT_EQ(power[0].category, "47");
    EXPECT_EQ(power[0].name, "Field");
    EXPECT_EQ(power[0].payload, Value::dictionary({{"State", Value(true)}}));
    EXPECT_EQ(power[1].payload, Value::dictionary({{"State", Value(false)}}));
}

TEST_F(DriverWrapperTest, AFieldPresentForSixtySecondsIsTreatedAsGone) {
    auto& w = open();
    field(true);
    // 59 s and then 1 s put the limit at exactly 60 s.
    advance(59s);
    EXPECT_TRUE(w.fieldPresent());
    EXPECT_FALSE(logs().contains("Field assertion timeout."));
    advance(1s);
    EXPECT_TRUE(logs().contains("Field assertion timeout."));
    EXPECT_FALSE(w.fieldPresent());
    // No "field reset" appears, because that line follows a loss reported by the controller, and
    // here the wrapper gives up the field by itself.
    EXPECT_THAT(delegate->take(), ElementsAre("field 1", "field 0"));
    EXPECT_EQ(fieldDetectHolds(), 0);

    // A field report afterwards starts a new presence with its own limit.
    field(true);
    EXPECT_THAT(delegate->take(), ElementsAre("field 1"));
    // The timeout gave back the first hold, so the new presence brings the count to 1 again.
    EXPECT_EQ(fieldDetectHolds(), 1);
}

TEST_F(DriverWrapperTest, TheLastTechnologyEventIsReplayedOnlyForAFieldBackWithinOneSecond) {
    struct Case {
        std::chrono::milliseconds gone;
        Calls calls;
    };
    // The gap runs from the believed loss, 250 ms after the reported one. The 1000 ms row is still
    // replayed, so the limit is inclusive, although the controller has seen no field for 1250 ms
    // by then; at 1200 ms the event is too old.
    const Case cases[] = {
        {800ms, {"field 1", "tech 0x01 mode 4"}},
        {1000ms, {"field 1", "tech 0x01 mode 4"}},
        {1200ms, {"field 1"}},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gone.count());
        field(true);
        technology(1, 0, 0, 0);
        field(false);
        advance(250ms);  // the loss is believed
        delegate->take();
        advance(c.gone);
        field(true);
        EXPECT_EQ(delegate->take(), c.calls);
        field(false);
        // Ends this presence as well, so that the next round starts without a field, and the
        // take() after it discards the lines.
        advance(250ms);
        delegate->take();
    }
}

TEST_F(DriverWrapperTest, OnlyTheFirstTechnologyEventOfAPresenceIsForwarded) {
    auto& w = open();
    field(true);
    technology(1, 0, 0, 0);
    // A different technology, mask 0x02, makes the drop visible: the delegate, the metrics and
    // technologyEvent() all keep 0x01 from the first event.
    technology(0, 1, 0, 0);
    EXPECT_THAT(delegate->take(), ElementsAre("field 1", "tech 0x01 mode 4"));
    auto fieldMetrics = kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXFieldEventWithFieldOn:withTechnology:");
    ASSERT_EQ(fieldMetrics.size(), 2u) << "field on, then the first technology only";
    EXPECT_EQ(fieldMetrics[1].params.get("technology")->asUInt64(), 1u);
    ASSERT_TRUE(w.technologyEvent());
    EXPECT_EQ(w.technologyEvent()->technology(), 1u);
    EXPECT_TRUE(w.fieldPresent()) << "a technology event does not change the field";
}

// Routing

TEST_F(DriverWrapperTest, EmulationRoutingWhilePresentCoalescesTheFieldAndWiredRoutingStopsThat) {
    auto& w = open();
    field(true);
    delegate->take();
    // In these tables a 2 selects emulation, and a 1 in the first place selects wired routing.
    // Emulation starts the same 250 ms wait as a reported loss, but without a "field reset", as
    // the expectation after the wait shows.
    ASSERT_TRUE(w.setSecureElementRouting({2, 0, 0}, false));
    advance(250ms);
    EXPECT_FALSE(w.fieldPresent()) << "no field report came back after the reconfiguration";
    EXPECT_THAT(delegate->take(), ElementsAre("field 0"));

    field(true);
    delegate->take();
    ASSERT_TRUE(w.setSecureElementRouting({2, 0, 0}, false));
    // Wired routing ends the wait that the line above has just started, so a whole second passes
    // without a "field 0".
    ASSERT_TRUE(w.setSecureElementRouting({1, 0, 0}, false));
    advance(1s);
    EXPECT_TRUE(w.fieldPresent());

    // Starts the wait once more; this time a field report arrives within it and confirms the
    // presence, so the delegate hears nothing.
    ASSERT_TRUE(w.setSecureElementRouting({0, 0, 2}, false));
    field(true);  // the controller still sees the field
    advance(1s);
    EXPECT_TRUE(w.fieldPresent());
    EXPECT_THAT(delegate->take(), IsEmpty());

    // Field detect alone coalesces too; without a field nothing starts.
    ASSERT_TRUE(w.setSecureElementRouting({0, 0, 0}, true));
    advance(250ms);
    EXPECT_FALSE(w.fieldPresent());
    ASSERT_TRUE(w.setSecureElementRouting({2, 0, 0}, true));
    advance(1s);
    // The single line belongs to the field-detect step. The routing after it found no field, so it
    // had no loss to announce.
    EXPECT_THAT(delegate->take(), ElementsAre("field 0"));
}

TEST_F(DriverWrapperTest, EmulationRoutingCarriesTheChinaFlagOfTheNetworkCountry) {
    setCountry("cn");
    auto& w = open();
    struct Step {
        std::optional<std::string> country;
        NFRoutingTable table;
        uint8_t chinaFlag;
    };
    // Case is ignored, so "cn", "CN" and "cN" all set the flag. Without an emulation entry the
    // flag keeps its last value: the fourth row stays 0 from "US" although the country is "cN",
    // and the last stays 1 from "cN" although it is "FR".
    const Step steps[] = {
        {"cn", {2, 0, 0}, 1},
        {"CN", {0, 2, 0}, 1},
        {"US", {0, 0, 2}, 0},
        {"cN", {1, 0, 0}, 0},  // no emulation: the flag stays as it was
        {"cN", {0, 0, 2}, 1},
        {"FR", {0, 0, 0}, 1},
    };
    for (const auto& s : steps) {
        setCountry(s.country);
        // Posted before the routing call, so that the wrapper has heard of the new country when it
        // works out the flag.
        postCountryChanged();
        ASSERT_TRUE(w.setSecureElementRouting(s.table, false));
    }
    auto calls = sim().configurations();
    // One configuration for one routing call: opening the session sends none of its own, so the
    // indexes of both lists match.
    ASSERT_EQ(calls.size(), std::size(steps));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].chinaFlag, steps[i].chinaFlag);
        EXPECT_EQ(calls[i].table.embedded, steps[i].table.embedded);
        EXPECT_EQ(calls[i].table.host, steps[i].table.host);
        EXPECT_EQ(calls[i].reserved, 0);
    }
}

TEST_F(DriverWrapperTest, ARefusedConfigurationIsReportedAsAFailure) {
    auto& w = open();
    // The refusal is used up by a single call. Repeating the same arguments then succeeds, which
    // shows that a failure leaves nothing behind that blocks a retry.
    sim().refuseNextConfigurations(1);
    EXPECT_FALSE(w.setSecureElementRouting({2, 0, 0}, true));
    EXPECT_TRUE(logs().contains("Failed to set configuration"));
    EXPECT_TRUE(w.setSecureElementRouting({2, 0, 0}, true));
    // The second argument of the routing call arrives as the field-detect setting of the
    // configuration.
    EXPECT_TRUE(sim().configurations().back().fieldDetect);
}

// Secure element and booster

TEST_F(DriverWrapperTest, TransceiveReturnsTheAnswerAndRefusesAnEmptyCommand) {
    sim().load(answeringScenario());
    auto& w = open();
    EXPECT_EQ(w.secureElementTransceive(hex("00A4040007A0000000031010")), hex("6F0A9000"));
    // The driver is open here, so the refusal comes from the empty command itself and has its own
    // message.
    EXPECT_EQ(w.secureElementTransceive({}), std::nullopt);
    EXPECT_TRUE(logs().contains("Missing command"));
}

TEST_F(DriverWrapperTest, TheSecureElementHandleForwardsAndFailsWithoutADriver) {
    sim().load(answeringScenario());
    auto& w = open();
    NFSecureElementHandle handle(wrapper, nullptr);
    EXPECT_EQ(handle.transceive(hex("00A4040007A0000000031010")), hex("6F0A9000"));
    EXPECT_TRUE(handle.setAlwaysOn(true));
    EXPECT_TRUE(sim().alwaysOn());
    EXPECT_FALSE(handle.isFieldPresent());
    field(true);
    EXPECT_TRUE(handle.isFieldPresent());
    DriverEvent eoo;
    eoo.slot = kestros::nfc::kNFCallbackEndOfOperation;
    fire(eoo);
    EXPECT_TRUE(handle.hasTransactionEnded());
    // Compared with the wrapper instead of a fixed value, since the handle has no state of its own
    // to report here.
    EXPECT_EQ(handle.hasSentRAPDU(), w.hasSentRAPDU());

    // Built without a wrapper, the handle answers false or nullopt and logs the failed condition,
    // so callers need no null check of their own.
    NFSecureElementHandle bare;
    EXPECT_EQ(bare.transceive(hex("00A4040000")), std::nullopt);
    EXPECT_FALSE(bare.setAlwaysOn(true));
    EXPECT_FALSE(bare.isFieldPresent());
    EXPECT_FALSE(bare.hasTransactionEnded());
    EXPECT_TRUE(logs().contains("Invalid parameter not satisfying: _driver != nil"));
}

TEST_F(DriverWrapperTest, BoosterRegisterAndCommandGoToTheDriver) {
    auto s = answeringScenario();
    s.booster = true;
    s.boosterRegisters[0x12] = 0x5A;
    sim().load(s);
    auto& w = open();
    uint8_t value = 0;
    // The value comes back through the pointer, and the returned bool tells whether it may be
    // used.
    EXPECT_TRUE(w.readBoosterRegister(0x12, &value));
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(w.sendBoosterCommand(hex("0102")));
    const auto trace = sim().trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "booster command 0102"), trace.end());

    // An unknown register, and a controller without a booster, refuse.
    EXPECT_FALSE(w.readBoosterRegister(0x13, &value));
    EXPECT_TRUE(logs().contains("Failed to read register"));
    // The only session has to end before the scenario is exchanged; the next open then meets a
    // controller without a booster.
    w.closeSession();
    sim().load(answeringScenario());
    ASSERT_TRUE(w.openSession());
    EXPECT_FALSE(w.sendBoosterCommand(hex("0102")));
    EXPECT_TRUE(logs().contains("Failed to send command"));
}

// Device facts read at construction

TEST_F(DriverWrapperTest, PowersOffOnSleepUnlessTheDeviceClassIsOne) {
    struct Case {
        std::optional<Value> deviceClass;
        bool powersOff;
    };
    // Only class 1 turns the power-off away. A device that gives no class at all is treated like
    // class 6 and powers off.
    const Case cases[] = {{std::nullopt, true}, {Value::integer(int64_t(1)), false}, {Value::integer(int64_t(6)), true}};
    for (const auto& c : cases) {
        // Set before init(), which reads the answer once; hence a new wrapper for each case.
        kestros::device::setAnswerForTests("DeviceClassNumber", c.deviceClass);
        EXPECT_EQ(NFDriverWrapper::init()->powersOffOnSleep(), c.powersOff);
    }
}

}  // namespace
