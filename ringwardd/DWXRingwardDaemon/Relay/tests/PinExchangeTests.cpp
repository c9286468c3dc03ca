// The approval-code exchange between a primary phone and a secondary device on an in-process
// fabric: code range, trusted fast path, right and wrong codes, one answer per code, answers only
// from the requested primary, compressed payload bounds, and no code in any log line.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXCompression.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

namespace {

using kestros::lks::DeviceRecord;
using kestros::plist::Value;

// Stands in for the daemon around one controller. Callbacks that would reach the user append a
// short event string, in call order, while the questions the controller asks are answered from
// plain fields that the test sets beforehand. The tests compare the whole event list or its last
// entry, so the wording and the number of events are both part of what is checked.
struct FakeDelegate : RWDPinExchangeDelegate {
    kestros::lks::ServicePtr service;
    std::vector<std::string> events;
    std::string typed;           // what the user types on the primary
    bool allow = true;
    bool trusted = false;
    RWDOptionalDevice primary;
    int64_t shownCode = 0;
    kestros::lks::ServicePtr lksService() override { return service; }
    std::string serviceDescription() override { return "Cellular Calls"; }
    // The completion is kept instead of being run, so the dialog stays open until the test calls
    // pendingEntry. The stored closure copies the completion but reads allow and typed through
    // this when it runs, so a test can set them after the request. A second dialog overwrites the
    // first closure.
    void displayPinMessageForDevice(const RWDLKSDevice& d, std::function<void(bool, std::string)> c) override {
        events.push_back("enter code for " + d.uniqueIDOverride());
        pendingEntry = [c, this] { c(allow, typed); };
    }
    void enrollDevice(const RWDLKSDevice& d) override { events.push_back("enrol " + d.uniqueIDOverride()); }
    void unenrollDevice(const RWDLKSDevice& d) override { events.push_back("unenrol " + d.uniqueIDOverride()); }
    // Consent is given at once and inside the call, so the secondary's side of an exchange needs
    // no further step from the test.
    void displayServiceConfirmationWithCompletionHandler(std::function<void(bool)> c) override { c(true); }
    void displayPinRequestFailure() override { events.push_back("request failed"); }
    // Keeps the number itself in shownCode but puts just "show code" in the events. A test can
    // then type the code back on the primary, and the exact event comparisons do not depend on
    // which number was drawn. The completion is left uncalled, as if the code stayed on screen.
    void displayIncomingPinCode(int64_t code, const std::string&, std::function<void(bool)>) override {
        shownCode = code;
        events.push_back("show code");
    }
    // Success wins over the cancel flag: ok gives "approved", otherwise cancelled gives
    // "cancelled", and neither gives "unapproved". The device named is the other end of the
    // exchange, so the tablet records "approved by PHONE-1" and the phone "cancelled by TAB-1".
    void pinCodeEnteredSuccessfully(bool ok, bool cancelled, const RWDOptionalDevice& d) override {
        events.push_back(std::string(ok ? "approved" : cancelled ? "cancelled" : "unapproved") + " by " +
                         (d ? d->uniqueIDOverride() : "?"));
    }
    void resetOneTimeMessage() override { events.push_back("reset reminder"); }
    void displayErrorNotification(const std::string& id, const std::string&, const std::string& message) override {
        events.push_back("error " + id + " " + message);
    }
    // Returns the key itself, so expected texts do not depend on a language. The "net:" prefix
    // makes the forNetwork argument visible in the recorded event, as in
    // "net:DRUMVEL_MISMATCHED_ACCOUNTS".
    std::string localizedErrorMessage(const std::string& key, bool forNetwork) override {
        return (forNetwork ? "net:" : "") + key;
    }
    bool isDeviceTrusted(const RWDLKSDevice&) override { return trusted; }
    bool accountsSupportSecondaryCalling() override { return accountsMatch; }
    bool hasDeviceSlotsAvailable() override { return slotFree; }
    RWDOptionalDevice primaryDevice() override { return primary; }
    // With both this and slotFree true a request passes the account and slot checks, so the tests
    // about codes need not set them.
    bool accountsMatch = true;
    bool slotFree = true;
    std::function<void()> pendingEntry;
};

class PinExchangeTest : public kestros::testing::DeviceTest {
protected:
    // Builds three devices on one fabric. All the endpoints and services exist before the first
    // controller is created, and the drain lets the devices learn of each other; the search for
    // PHONE-1 in the tablet's device list depends on that.
    void SetUp() override {
        DeviceTest::SetUp();
        DWXLogging::resetForTests();
        fabric = kestros::lks::Fabric::create();
        for (auto [rec, d, ep] : {std::tuple{DeviceRecord{"PHONE-1", "Phone", "Phone14,2", "acct", false}, &phone, &phoneEnd},
                                  std::tuple{DeviceRecord{"TAB-1", "Tab", "Tabrel3,1", "acct", false}, &tab, &tabEnd},
                                  std::tuple{DeviceRecord{"ROGUE-1", "Phone", "Phone13,1", "acct", false}, &rogue, &rogueEnd}}) {
            *ep = *kestros::lks::Endpoint::attach(rec, fabric);
            d->delegate = std::make_shared<FakeDelegate>();
            d->delegate->service = kestros::lks::Service::create(kRWDPinExchangeServiceName, *ep);
        }
        phone.controller = RWDPinExchangeController::create(phone.delegate);
        tab.controller = RWDPinExchangeController::create(tab.delegate);
        rogue.controller = RWDPinExchangeController::create(rogue.delegate);
        drain();
        // The tablet's primary has to be the record its own service lists, so it is looked up
        // there instead of being built by hand. If the phone were not listed, primary would stay
        // empty and the tablet's requests would end at the missing primary.
        for (const auto& d : tab.delegate->service->devices())
            if (d.uniqueIDOverride() == "PHONE-1") tab.delegate->primary = d;
        uint32_t draws = 0;
        // The counter is captured by value in a mutable lambda, so it lives in the phone's random
        // source and goes on counting after SetUp returns. The first draw is 123456, which becomes
        // the code 100000 + 123456 = 223456; the next draw is 123457.
        phone.controller->setRandomSourceForTests([draws](uint32_t) mutable { return 123456u + draws++; });
    }
    void TearDown() override {
        // The controllers go before the endpoints they talk through are detached. The drain then
        // runs whatever the detaching queued while the fabric still exists.
        for (auto* s : {&phone, &tab, &rogue}) s->controller.reset();
        for (auto& e : {phoneEnd, tabEnd, rogueEnd}) e->detach();
        drain();
        DeviceTest::TearDown();
    }
    struct Dev {
        std::shared_ptr<FakeDelegate> delegate;
        std::shared_ptr<RWDPinExchangeController> controller;
    };
    std::shared_ptr<kestros::lks::Fabric> fabric;
    kestros::lks::EndpointPtr phoneEnd, tabEnd, rogueEnd;
    Dev phone, tab, rogue;
};

TEST_F(PinExchangeTest, CodesLieInTheSixDigitRange) {
    auto c = RWDPinExchangeController::create(phone.delegate);
    // Tries both ends of the random range. The source is asked for a number below 899999 and
    // 100000 is added, so 0 gives 100000 and 899998 gives 999998; no draw can give fewer or more
    // than six digits.
    for (uint32_t r : {0u, 1u, 899998u}) {
        c->setRandomSourceForTests([r](uint32_t bound) {
            EXPECT_EQ(bound, 899999u);
            return r;
        });
        int64_t code = c->randomSixDigitCode();
        EXPECT_GE(code, 100000);
        EXPECT_LE(code, 999998);
    }
}

// The phone draws the code, which is why its random source is the fixed one; the tablet shows the
// code and the user types it on the phone. Typing 223456 enrols the tablet on the phone, and the
// approval then travels back to the tablet.
TEST_F(PinExchangeTest, RightCodeEnrolsAndApprovesAndNoLogCarriesIt) {
    tab.controller->requestPinFromPrimaryDevice();
    drain();
    EXPECT_EQ(phone.delegate->events, std::vector<std::string>{"enter code for TAB-1"});
    EXPECT_EQ(tab.delegate->events, std::vector<std::string>{"show code"});
    int64_t code = tab.delegate->shownCode;
    EXPECT_EQ(code, 100000 + 123456);
    phone.delegate->typed = std::to_string(code);
    phone.delegate->pendingEntry();
    drain();
    EXPECT_EQ(phone.delegate->events.back(), "enrol TAB-1");
    EXPECT_EQ(tab.delegate->events.back(), "approved by PHONE-1");
    // An accepted code is used up, so the same digits cannot be entered for a second approval.
    EXPECT_FALSE(phone.controller->hasPendingCodeForDevice("TAB-1"));
    EXPECT_FALSE(logs().contains(std::to_string(code)));
}

TEST_F(PinExchangeTest, WrongOrNonNumericCodeIsUnapprovedAndCancelWithdraws) {
    // 999999 lies above the highest code that can be drawn, 999998, so it is wrong whatever the
    // random source gives. 12a456 checks that text which is not a number counts as a wrong code.
    // The last row refuses the dialog, which withdraws the enrolment instead of reporting an
    // error.
    struct {
        const char* typed;
        bool allow;
        const char* primaryLast;
        const char* secondaryLast;
    } cases[] = {
        {"999999", true, "error com.quillon.dialwick.ringwardd.pinexchangeerror INCORRECT_PIN_ENTERED", "unapproved by PHONE-1"},
        {"12a456", true, "error com.quillon.dialwick.ringwardd.pinexchangeerror INCORRECT_PIN_ENTERED", "unapproved by PHONE-1"},
        {"", false, "unenrol TAB-1", "cancelled by PHONE-1"},
    };
    for (const auto& c : cases) {
        // The rounds share the same controllers, so each one also shows that a wrong answer does
        // not block the next request. The events are cleared on the phone alone, because both
        // checks below look at the last event.
        phone.delegate->events.clear();
        tab.controller->requestPinFromPrimaryDevice();
        drain();
        phone.delegate->typed = c.typed;
        phone.delegate->allow = c.allow;
        // Calling an empty std::function throws, so a dialog that never opened stops the test here
        // with the typed text in the message.
        ASSERT_TRUE(phone.delegate->pendingEntry) << c.typed;
        phone.delegate->pendingEntry();
        drain();
        EXPECT_EQ(phone.delegate->events.back(), c.primaryLast) << c.typed;
        EXPECT_EQ(tab.delegate->events.back(), c.secondaryLast) << c.typed;
    }
}

TEST_F(PinExchangeTest, TrustedDeviceIsApprovedWithoutADialog) {
    phone.delegate->trusted = true;
    tab.controller->requestPinFromPrimaryDevice();
    drain();
    // Both lists are compared whole: there is no "enter code" on the phone and no "show code" on
    // the tablet, so the trusted path asks neither user for anything.
    EXPECT_EQ(phone.delegate->events, std::vector<std::string>{"enrol TAB-1"});
    EXPECT_EQ(tab.delegate->events, std::vector<std::string>{"approved by PHONE-1"});
}

TEST_F(PinExchangeTest, SecondaryCancellingItsCodeClosesTheEntryOnlyOnThePrimaryThatSentIt) {
    tab.controller->requestPinFromPrimaryDevice();
    drain();
    ASSERT_EQ(tab.delegate->events, std::vector<std::string>{"show code"});
    // Drops the earlier "enter code for TAB-1", so that the comparison after the cancel sees just
    // what the cancel caused.
    phone.delegate->events.clear();
    // The user dismisses the code on the secondary: the phone that sent it closes its code entry;
    // the other phone, which sent no code, ignores the notice.
    tab.controller->cancelPinRequestFromPrimaryDevice();
    drain();
    EXPECT_EQ(phone.delegate->events, std::vector<std::string>{"cancelled by TAB-1"});
    EXPECT_TRUE(rogue.delegate->events.empty());
}

TEST_F(PinExchangeTest, RequestFromASenderTheServiceDoesNotListEnrolsNothing) {
    auto message = RWDPinExchangeController::encodeAction(
        Value::dictionary({{RWDPinExchangeActionKey, Value(RWDPinExchangeActionRequestPIN)}}));
    ASSERT_TRUE(message);
    auto& service = *phone.delegate->service;
    // The message is handed straight to the phone's handler, bypassing the fabric, because a
    // sender missing from the service's device list could not deliver it. The sender cannot be
    // resolved, so the enrolment is called without a device, which it logs and refuses.
    phone.controller->serviceAccountIncomingMessageFromIDContext(service, kestros::lks::Account{}, *message, "device:NOPE-9",
                                                                 kestros::lks::MessageContext{});
    drain();
    EXPECT_TRUE(phone.delegate->events.empty());
    EXPECT_TRUE(logs().contains("nil deviceID passed in to -[RWDPinExchangeController enrollSecondaryDeviceInService:]"));
    // The one-time reminder needs no sender of the list.
    auto reminder = RWDPinExchangeController::encodeAction(
        Value::dictionary({{RWDPinExchangeActionKey, Value(RWDPinExchangeActionOneTimeReminder)}}));
    phone.controller->serviceAccountIncomingMessageFromIDContext(service, kestros::lks::Account{}, *reminder,
                                                                 "device:NOPE-9", kestros::lks::MessageContext{});
    // There is no drain before this check: the reminder is handled inside the call itself.
    EXPECT_EQ(phone.delegate->events, std::vector<std::string>{"reset reminder"});
}

TEST_F(PinExchangeTest, OneAnswerVoidsEveryPendingCode) {
    phone.controller->enrollSecondaryDeviceInService(std::string("TAB-1"));
    // The first dialog's closure is copied before the second enrolment overwrites pendingEntry.
    // Running it answers for TAB-1 with a wrong code, and that one answer must also remove the
    // code waiting for ROGUE-1.
    auto first = phone.delegate->pendingEntry;
    phone.controller->enrollSecondaryDeviceInService(std::string("ROGUE-1"));
    drain();
    EXPECT_TRUE(phone.controller->hasPendingCodeForDevice("ROGUE-1"));
    phone.delegate->typed = "1";
    first();
    drain();
    EXPECT_FALSE(phone.controller->hasPendingCodeForDevice("ROGUE-1"));
}

TEST_F(PinExchangeTest, ApprovalIsTakenOnlyFromTheRequestedPrimaryWhileItStands) {
    std::vector<RWDLKSDevice> toTab;
    for (const auto& d : rogue.delegate->service->devices())
        if (d.uniqueIDOverride() == "TAB-1") toTab.push_back(d);
    ASSERT_EQ(toTab.size(), 1u);
    // No request outstanding: an approval from anyone is ignored.
    rogue.controller->sendLKSActionToDevices(RWDPinExchangeActionApproved, toTab);
    drain();
    EXPECT_TRUE(tab.delegate->events.empty());
    // A request to the phone: another device's approval is still ignored.
    tab.controller->requestPinFromPrimaryDevice();
    drain();
    rogue.controller->sendLKSActionToDevices(RWDPinExchangeActionApproved, toTab);
    drain();
    // Still just the code: "approved by ROGUE-1" would be a second entry. A device on the same
    // fabric and account cannot approve in place of the phone that was asked.
    EXPECT_EQ(tab.delegate->events, std::vector<std::string>{"show code"});
}

TEST_F(PinExchangeTest, CompressedPayloadsAreBounded) {
    // A payload that inflates past the bound is refused.
    std::vector<uint8_t> big(kRWDPinExchangeMaxDecompressed * 4, 'a');
    // A run of one repeated byte compresses to very little, so the payload is small on arrival and
    // four times the bound once inflated. The bound therefore has to be applied to the inflated
    // size.
    auto bomb = DWXGzipCompress(big);
    ASSERT_TRUE(bomb);
    EXPECT_FALSE(RWDPinExchangeController::decodeAction(Value::dictionary({{RWDPinExchangeCompressedDataKey, Value::data(*bomb)}})));
    // Three bytes that are no gzip stream, and below a dictionary without the payload key: both
    // decode to nothing. The round trip that follows shows that an ordinary action passes the same
    // checks.
    EXPECT_FALSE(RWDPinExchangeController::decodeAction(Value::dictionary({{RWDPinExchangeCompressedDataKey, Value::data({1, 2, 3})}})));
    EXPECT_FALSE(RWDPinExchangeController::decodeAction(Value::dictionary({})));
    auto ok = RWDPinExchangeController::encodeAction(Value::dictionary({{RWDPinExchangeActionKey, RWDPinExchangeActionApproved}}));
    ASSERT_TRUE(ok);
    auto back = RWDPinExchangeController::decodeAction(*ok);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString(RWDPinExchangeActionKey), RWDPinExchangeActionApproved);
}

}  // namespace

namespace {

TEST_F(PinExchangeTest, RequestsThatCannotBeServedShowTheirErrorAndSendNothing) {
    struct Case { const char* name; bool accountsMatch; bool slotFree; bool hasPrimary; const char* event; const char* log; };
    // The rows fix the order of the checks: accounts first, then slots, then the primary. With
    // both accounts and slots failing, the mismatch is the one error shown. A missing primary is
    // only logged, so its event is null.
    const Case cases[] = {
        {"mismatched accounts", false, true, true, "error com.quillon.dialwick.ringwardd.pinexchangeerror net:DRUMVEL_MISMATCHED_ACCOUNTS",
         "accountsSupportSecondaryCalling=NO. Displaying mismatched accounts notification"},
        {"mismatched accounts win over full slots", false, false, true,
         "error com.quillon.dialwick.ringwardd.pinexchangeerror net:DRUMVEL_MISMATCHED_ACCOUNTS", nullptr},
        {"no slot", true, false, true, "error com.quillon.dialwick.ringwardd.pinexchangeerror MAX_SLOTS_FILLED",
         "hasDeviceSlotsAvailableForDrumvel=NO. Displaying slots full notification"},
        {"no primary", true, true, false, nullptr, "No Drumvel primary device found. All devices: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        tab.delegate->events.clear();
        phone.delegate->events.clear();
        tab.delegate->accountsMatch = c.accountsMatch;
        tab.delegate->slotFree = c.slotFree;
        auto primary = tab.delegate->primary;
        if (!c.hasPrimary) tab.delegate->primary.reset();
        tab.controller->requestPinFromPrimaryDevice();
        drain();
        // Put back after the drain, so that the request is handled completely without a primary
        // and any later row starts with one.
        tab.delegate->primary = primary;
        if (c.event) EXPECT_EQ(tab.delegate->events, std::vector<std::string>{c.event});
        else EXPECT_TRUE(tab.delegate->events.empty());
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
        // No request may be left outstanding after a refusal, since an approval is accepted only
        // while one stands.
        EXPECT_FALSE(tab.controller->outgoingPinRequestIdentifier());
        EXPECT_TRUE(phone.delegate->events.empty());
    }
}

TEST_F(PinExchangeTest, ErrorNoticesCarryTheServiceNameAndTheirMessage) {
    tab.controller->displaySlotsFullNotification();
    tab.controller->displayPinErrorNotification();
    tab.controller->displayMismatchedAccountsNotification();
    tab.controller->displayErrorNotificationWithMessage("Something else");
    const std::string id = "error com.quillon.dialwick.ringwardd.pinexchangeerror ";
    // Only the account mismatch is looked up as a network message, hence the single "net:" prefix.
    // Text passed in directly appears as it was given.
    EXPECT_EQ(tab.delegate->events, (std::vector<std::string>{id + "MAX_SLOTS_FILLED", id + "INCORRECT_PIN_ENTERED",
                                                               id + "net:DRUMVEL_MISMATCHED_ACCOUNTS", id + "Something else"}));
}

}  // namespace
