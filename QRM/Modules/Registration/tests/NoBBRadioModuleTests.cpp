/*
 * Covers the radio module that works without a baseband: model bits, trace properties, low-power
 * entry and exit, state dumps, and snapshots asked for through the process-wide module. Much of
 * the work is queued, so tests act, call drain() and then look at the log, the notifications or
 * the recorded results. Low-power completions are plain function pointers, so their lambdas
 * capture nothing and write to static variables, which each test resets before use.
 */
#include "QRM/Modules/Registration/NoBBRadioModule.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/NoBBRegistrationController.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/TraceModuleExtreme/TraceSnapshotRequest.h"
#include "QRM/TraceModuleExtreme/tests/TraceModuleTestSupport.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"

namespace {

class NoBBRadioModuleTest : public TraceModuleFixture {
protected:
    void TearDown() override {
        // The radio goes before the base fixture takes down the surroundings the radio still uses.
        radio_.reset();
        TraceModuleFixture::TearDown();
    }
    NoBBRadioModule& startRadio() {
        radio_ = std::make_unique<NoBBRadioModule>("14V753");
        // Has to be set before start(), which decides there whether to make a trace module.
        setRadioModuleStartsTraceModule(true);
        radio_->start(48, "", "x86_64");
        drain();
        return *radio_;
    }
    std::unique_ptr<NoBBRadioModule> radio_;
};

// Keeps the notification types in the order they arrive, so a test can check the sequence as well
// as the number.
struct Counter : QRMNotificationHandler {
    void handleNotification(NotificationType type, int, int, void*) override { types.push_back(type); }
    std::vector<int> types;
};

TEST_F(NoBBRadioModuleTest, ReportsOnlyItsModelBits) {
    NoBBRadioModule radio("1");
    EXPECT_EQ(radio.getModelMask(), 0u) << "no models before start";
    radio.start(48, "", "x86_64");
    // 0x1040200 has bits 24, 18 and 9 set; the log line below shows the same value as 25 binary
    // digits, starting with bit 24.
    EXPECT_EQ(radio.getModelMask(), 0x1040200u);
    EXPECT_TRUE(logged("returning 1000001000000001000000000"));
    EXPECT_TRUE(radio.canEnterLowPower());
    EXPECT_FALSE(radio.copyMobileEquipmentInfo());
    EXPECT_EQ(radio.getDeviceSoftwareVersion(), "");
}

TEST_F(NoBBRadioModuleTest, WithoutTraceModuleTracePropertiesFail) {
    NoBBRadioModule radio("1");
    radio.start(48, "", "x86_64");  // the start-up switch is off
    EXPECT_EQ(radio.getTraceModule(), nullptr);
    EXPECT_FALSE(radio.setTraceProperty("QRMLog", "history", "5"));
    std::string value;
    EXPECT_FALSE(radio.getTraceProperty("QRMLog", "history", value));
    // The inherited body would pass this on to setTraceProperty and answer false, as the direct
    // call above does; this module answers true even without a trace module.
    EXPECT_TRUE(radio.setTraceEnabled("QRMLog", true));
}

TEST_F(NoBBRadioModuleTest, StartCreatesAndStartsTheTraceModule) {
    NoBBRadioModule& radio = startRadio();
    ASSERT_TRUE(radio.getRegistrationModel());
    // The shared model is the started radio module's controller (the process-wide module's,
    // when the start made that one too).
    auto shared = getSharedRegistrationModel();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(std::dynamic_pointer_cast<NoBBRegistrationController>(shared));
    EXPECT_EQ(shared->getRegistrationStatus(), 4);
    // Snapshots can ask the IMS agent for its state; without an agent handle yet the ask fails.
    auto dump = SystemDeterminationManager::instance().getAgentClient();
    ASSERT_TRUE(dump);
    EXPECT_FALSE(IMSClientDumpState(dump, "because", "/tmp/none"));
    ASSERT_NE(radio.getTraceModule(), nullptr);
    EXPECT_TRUE(logged("Trace module started"));
    EXPECT_TRUE(radio.setTraceEnabled("QRMLog", false));
    std::string value;
    // Read back as text, because the switch is stored as the property "enabled".
    ASSERT_TRUE(radio.getTraceProperty("QRMLog", "enabled", value));
    EXPECT_EQ(value, "false");
}

TEST_F(NoBBRadioModuleTest, ScratchLogSwitchGoesToTheLogTraceWhateverItIsCalled) {
    NoBBRadioModule& radio = startRadio();
    // "PXM" is not the trace that ends up with the value: this key is sent to QRMLog and stored
    // there as KeepScratchLogs. Reading must follow the same route, so either trace name and
    // either key find the value below.
    EXPECT_TRUE(radio.setTraceProperty("PXM", "preserve_scratch_logs_enabled", "true"));
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:KeepScratchLogs"), "true");
    std::string value;
    EXPECT_TRUE(radio.getTraceProperty("PXM", "KeepScratchLogs", value));
    EXPECT_EQ(value, "true");
    EXPECT_TRUE(radio.getTraceProperty("QRMLog", "preserve_scratch_logs_enabled", value));
    EXPECT_EQ(value, "true");
    // Another trace's own key of that name is its own.
    radio.setTraceProperty("TelephonyLog", "KeepScratchLogs", "false");
    EXPECT_EQ(property("TraceModuleExtreme::QRMLog:KeepScratchLogs"), "true");
}

TEST_F(NoBBRadioModuleTest, LowPowerCompletesLaterWithAcknowledgement) {
    NoBBRadioModule& radio = startRadio();
    Counter counter;
    auto connection = radio.notificationSender().connect(counter);
    static int result;
    // Static so that the lambda can reach them without a capture. They are set by hand below
    // because a static keeps its value if the test is run again in the same process.
    static intptr_t id;
    result = 0;
    id = 0;
    auto completion = [](int r, void*, intptr_t n) {
        result = r;
        id = n;
    };
    EXPECT_TRUE(radio.enterLowPower(completion, nullptr, 77));
    // Still 0 before the drain: the completion must not run inside enterLowPower, where a caller
    // might not be ready for it.
    EXPECT_EQ(result, 0);
    drain();
    EXPECT_EQ(result, 1);
    // The number passed in comes back unchanged, so a caller can match the answer to its request.
    EXPECT_EQ(id, 77);
    radio.exitLowPower();
    drain();
    EXPECT_EQ(counter.types, (std::vector<int>{QRMNotificationHandler::kEventEnteringLowPower,
                                               QRMNotificationHandler::kEventExitingLowPower}));
    connection.disconnect();
}

// What a radio without a baseband cannot do answers a fixed default and says so once.
TEST_F(NoBBRadioModuleTest, EveryUnsupportedOperationLogsOneLine) {
    auto writer = std::make_shared<RecordingWriter>();
    FNKLogServer::instance()->addWriter(writer);
    NoBBRadioModule radio("1");
    // 7 is planted in both outputs to show that getTestMode leaves them alone when it answers
    // false.
    uint32_t mode = 7, options = 7;
    struct Case {
        const char* op;
        std::function<bool()> call;  // true when the answer is the fixed default
    };
    // The fixed answers are not always those of the base class:
    // hasCellularDataBeenUsedForSubscriberIDs and handleManufacturerMMI must answer true here,
    // where QRMRadioModule answers false.
    const Case cases[] = {
        {"getSimModel", [&] { return radio.getSimModel() == nullptr; }},
        {"getSettingsModel", [&] { return radio.getSettingsModel() == nullptr; }},
        {"getPhoneBookModel", [&] { return radio.getPhoneBookModel() == nullptr; }},
        {"getTestMode", [&] { return !radio.getTestMode(mode, options) && mode == 7 && options == 7; }},
        {"inOperatingMode", [&] { return radio.inOperatingMode(8); }},
        {"isFastDormancySupportEnabled", [&] { return radio.isFastDormancySupportEnabled(); }},
        {"getCellularDataIsEnabled", [&] { return radio.getCellularDataIsEnabled(); }},
        {"copyMobileEquipmentInfo", [&] { return !radio.copyMobileEquipmentInfo(); }},
        {"getDeviceId", [&] { return radio.getDeviceId().empty(); }},
        {"getFirmwareVersion", [&] { return radio.getFirmwareVersion().empty(); }},
        {"powerOff", [&] { radio.powerOff(); return true; }},
        {"canEnterLowPower", [&] { return radio.canEnterLowPower(); }},
        {"getSimToolkitModel", [&] { return radio.getSimToolkitModel() == nullptr; }},
        {"getAudioRoutingModel", [&] { return radio.getAudioRoutingModel() == nullptr; }},
        {"getSubscriberID", [&] { return radio.getSubscriberID().empty(); }},
        {"hasCellularDataBeenUsedForSubscriberIDs", [&] { return radio.hasCellularDataBeenUsedForSubscriberIDs({"1"}); }},
        {"handleManufacturerMMI", [&] { return radio.handleManufacturerMMI("*#1234#", 0, 0, 0); }},
        {"addReasonToLastDump", [&] { radio.addReasonToLastDump("why"); return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const std::string logger = std::string("NOBB:NoBBRadioModule_NOSUPPORT:") + c.op;
        auto count = [&] {
            // Log lines may still be queued, so they are let through before counting; without this
            // a line could be missed or counted for the wrong call.
            drain();
            size_t n = 0;
            for (const auto& l : writer->lines())
                if (l.name == logger) ++n;
            return n;
        };
        // The writer keeps its lines, so the check is on the increase: exactly one more line under
        // the logger named after the operation.
        const size_t before = count();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(count(), before + 1);
    }
}

// Each entry hears back exactly once, so that a caller waiting on it never hangs.
TEST_F(NoBBRadioModuleTest, EveryLowPowerEntryCompletesOnce) {
    static std::vector<std::pair<int, intptr_t>> calls;
    calls.clear();
    auto completion = [](int r, void*, intptr_t n) { calls.emplace_back(r, n); };
    struct Case {
        bool withTraceModule;
    };
    // Run with and without a trace module, since the promise of one answer per entry must hold in
    // both set-ups.
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.withTraceModule);
        calls.clear();
        // The old module is gone and its queued work has run before the next one is made, so the
        // two do not overlap.
        radio_.reset();
        drain();
        radio_ = std::make_unique<NoBBRadioModule>("1");
        setRadioModuleStartsTraceModule(c.withTraceModule);
        radio_->start(48, "", "x86_64");
        drain();
        // Overtaken by a second entry: the first answers 0, the second 1.
        radio_->enterLowPower(completion, nullptr, 1);
        // No drain between the two calls, so the first entry is still pending when the second
        // overtakes it.
        radio_->enterLowPower(completion, nullptr, 2);
        drain();
        // Sorted by notification number, so the test fixes which answer each entry gets but not
        // which of them is called first.
        std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.second < b.second; });
        EXPECT_EQ(calls, (std::vector<std::pair<int, intptr_t>>{{0, 1}, {1, 2}}));
        // An exit after completion changes nothing; a pending entry abandoned by exit answers 0.
        calls.clear();
        // Entry 2 had completed, so this exit must not produce another answer for it. Entry 3 is
        // then abandoned before the queue runs, which leaves {0, 3} as the single call.
        radio_->exitLowPower();
        radio_->enterLowPower(completion, nullptr, 3);
        radio_->exitLowPower();
        drain();
        EXPECT_EQ(calls, (std::vector<std::pair<int, intptr_t>>{{0, 3}}));
    }
}

TEST_F(NoBBRadioModuleTest, DumpStateLogsAndAsksComponentsForTheirState) {
    NoBBRadioModule radio("1");
    Counter counter;
    auto connection = radio.notificationSender().connect(counter);
    // The module has not been started; a dump has to work even so.
    radio.dumpState("because");
    EXPECT_TRUE(logged("QRM state dump requested: because"));
    EXPECT_EQ(counter.types, std::vector<int>{QRMNotificationHandler::kEventDumpState});
    connection.disconnect();
}

TEST_F(NoBBRadioModuleTest, DumpStateLogsTheShortenedReasonAndThePowerMode) {
    NoBBRadioModule radio("1");
    // 300 characters, cut to 255: exactly the run of r's remains. The check with one x added
    // catches a cut that comes a character too late.
    const std::string reason = std::string(255, 'r') + std::string(45, 'x');
    radio.dumpState(reason);
    EXPECT_TRUE(logged("--------------  STATE DUMP --------------------"));
    EXPECT_TRUE(logged("Reason: " + std::string(255, 'r')));
    EXPECT_FALSE(logged("Reason: " + std::string(255, 'r') + "x"));
    EXPECT_TRUE(logged("LowPowerMode: 0"));
    // A data entry that returns false never answers through its callback, so the module must not
    // wait for it; the mode reads 1 after the drain.
    radio.setDataLowPowerEntry([](std::function<void(bool)>) { return false; });
    // A null completion is accepted; there is simply nobody to tell.
    radio.enterLowPower(nullptr, nullptr, 0);
    drain();
    radio.dumpState("again");
    EXPECT_TRUE(logged("LowPowerMode: 1"));
}

// The data service goes to low power first; its answer decides the caller's.
TEST_F(NoBBRadioModuleTest, LowPowerEntryWaitsForTheDataService) {
    static std::vector<int> results;
    auto completion = [](int r, void*, intptr_t) { results.push_back(r); };
    struct Case {
        const char* name;
        bool dataResult;
        bool exitFirst;
        std::vector<int> results;
        std::vector<int> notifications;
        bool inLowPowerAfter;
    };
    const int enter = QRMNotificationHandler::kEventEnteringLowPower;
    const int exit = QRMNotificationHandler::kEventExitingLowPower;
    // When the data service fails, the caller gets 0 and an exit notification follows the entry
    // one, so components that prepared for low power are told to come back. The third row gives
    // the same outcome although the data service succeeds, because the exit came before its
    // answer.
    const Case cases[] = {
        {"data service succeeds", true, false, {1}, {enter}, true},
        {"data service fails", false, false, {0}, {enter, exit}, false},
        {"exit before the data service answers", true, true, {0}, {enter, exit}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        NoBBRadioModule radio("1");
        Counter counter;
        auto connection = radio.notificationSender().connect(counter);
        std::function<void(bool)> pending;
        radio.setDataLowPowerEntry([&](std::function<void(bool)> done) {
            // Keeps the callback so that the test decides when the data service answers; the true
            // below says that an answer will come.
            pending = std::move(done);
            return true;
        });
        EXPECT_TRUE(radio.enterLowPower(completion, nullptr, 0));
        drain();
        // Must stop the test if nothing was stored, since calling an empty std::function below
        // would throw.
        ASSERT_TRUE(pending);
        EXPECT_TRUE(results.empty());  // not before the data service answered
        if (c.exitFirst) radio.exitLowPower();
        pending(c.dataResult);
        drain();
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(counter.types, c.notifications);
        EXPECT_EQ(radio.isInLowPower(), c.inLowPowerAfter);
        if (c.exitFirst) {
            // The 1 in this line is what the data service answered, not what the caller got: the
            // caller was given 0.
            EXPECT_TRUE(logged("NOT calling low power callback due to the mode change; result is 1"));
        }
        connection.disconnect();
    }
}

TEST_F(NoBBRadioModuleTest, ExitWhileNotInLowPowerTellsNobody) {
    NoBBRadioModule radio("1");
    Counter counter;
    auto connection = radio.notificationSender().connect(counter);
    // No entry came before this, so there is no exit to announce, and components see no exit
    // without a matching entry.
    radio.exitLowPower();
    drain();
    EXPECT_TRUE(counter.types.empty());
    EXPECT_TRUE(logged("NOT exiting low power mode due to the wrong power mode"));
    // After a failed entry there is nothing to exit either.
    radio.setDataLowPowerEntry([](std::function<void(bool)> done) {
        // Answers before the entry function has even returned, so the module has to cope with a
        // result that arrives inside its own call.
        done(false);
        return true;
    });
    radio.enterLowPower(nullptr, nullptr, 0);
    drain();
    // The failed entry sends its own pair of entry and exit notifications; they are cleared so
    // that the check below sees just the second exit.
    counter.types.clear();
    radio.exitLowPower();
    drain();
    EXPECT_TRUE(counter.types.empty());
    connection.disconnect();
}

TEST_F(NoBBRadioModuleTest, DelayedDumpWaitsForTheClock) {
    NoBBRadioModule& radio = startRadio();
    // The delay is in milliseconds, so 10000 matches the ten seconds the test clock is moved on
    // below. The null reason shows up in the log as "no reason".
    radio.requestDumpState(nullptr, false, 10000, 0);
    drain();
    // Draining alone must not start the snapshot: the delay follows the test clock and not the
    // queue.
    EXPECT_FALSE(logged("Work Snapshot"));
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(logged("Work Snapshot"));
    EXPECT_TRUE(logged("State dump requested: no reason"));
}

class SnapshotRequestTest : public TraceModuleFixture {
protected:
    void TearDown() override {
        // The planted device answers are not part of the fixture, so without this they would carry
        // over into the next test.
        kestros::device::clearAnswersForTests();
        TraceModuleFixture::TearDown();
    }
};

TEST_F(SnapshotRequestTest, SignalledSnapshotProducesItsFilesUnderTheDeviceRoot) {
    // Set before the request because the device answers decide whether there is a radio module to
    // ask: this product type gives one, while the one in the next test does not.
    kestros::device::setAnswerForTests("ProductType", kestros::plist::Value("x86_64"));
    kestros::device::setAnswerForTests("HWModelStr", kestros::plist::Value(""));
    ASSERT_TRUE(requestTraceSnapshot("Dump state signalled"));
    drain();
    EXPECT_TRUE(logged("Trace snapshot complete"));
    std::string file;
    // The middle of the file name varies, so the file is found by its start and end. If several
    // match, the last one listed is used.
    for (const auto& entry : fs::directory_iterator(logsFolder())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("log-bb-") && name.ends_with("-qrm.txt")) file = entry.path().string();
    }
    ASSERT_FALSE(file.empty());
    // rfind with position 0 looks at the start alone, so this checks that the path begins with the
    // test's root folder.
    EXPECT_EQ(file.rfind(root().string(), 0), 0u);
    // The reason has to be the very first line of the file, ahead of the log text.
    EXPECT_EQ(slurp(file).rfind("Reason: Dump state signalled\n", 0), 0u);
    EXPECT_TRUE(fs::exists(logsFolder() + "latest-qrm-log.txt"));
    // The state dump ran inside the snapshot.
    EXPECT_TRUE(logged("QRM state dump requested: Dump state signalled"));
}

TEST_F(SnapshotRequestTest, WithoutRadioModuleNothingIsTaken) {
    kestros::device::setAnswerForTests("ProductType", kestros::plist::Value("Toaster1,1"));
    EXPECT_FALSE(requestTraceSnapshot("r"));
    drain();
    // The folder may exist as long as it is empty. The existence check goes first because is_empty
    // throws for a missing path.
    EXPECT_FALSE(fs::exists(logsFolder()) && !fs::is_empty(logsFolder()));
}

}  // namespace
