/*
 * Exercises the NFDriver functions against the shared DriverSimulator. A test prepares the
 * simulator through sim(), acts through the handle from openAndLoad, then compares answers with
 * the simulator's trace, counters and recorded calls. Injected events reach the Recorder on
 * another thread, so tests call waitUntilDelivered before they look at it. Scripted answers and
 * element state belong to the simulator, not to the handle, and survive a close and reopen. Log
 * lines are captured in globals, which each logging test clears first.
 */
#include <gmock/gmock.h>

#include <cstdarg>
#include <fstream>

#include "DriverTestSupport.h"

using namespace kestros::nfc;
using namespace kestros::nfc::testsupport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Makes one text of the lines, so that a single substring match can search the whole trace.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
}

TEST_F(DriverTest, TracesOpenCallbacksLoadUnloadCloseInOrderAndCountsThem) {
    ASSERT_TRUE(openAndLoad());
    EXPECT_TRUE(sim().stackLoaded());
    NFDriverUnloadStack(driver);
    NFDriverClose(driver);
    // Keeps TearDown from unloading and closing a second time, which is the habit of all tests
    // here that close the driver themselves.
    driver = nullptr;

    auto c = sim().counts();
    EXPECT_EQ(c.open, 1u);
    EXPECT_EQ(c.load, 1u);
    EXPECT_EQ(c.unload, 1u);
    EXPECT_EQ(c.close, 1u);
    // The trace has to match entirely: one open, ten callbacks and three closing steps make 14
    // lines, so an extra or misplaced call fails the test.
    std::vector<std::string> expected{"open name=\"sim0\" flags=0x00"};
    for (int i = 0; i < 10; ++i) expected.push_back("set callback " + std::to_string(i));
    expected.insert(expected.end(), {"load", "unload", "close"});
    EXPECT_EQ(sim().trace(), expected);
}

TEST_F(DriverTest, AClosedHandleIsRefusedEverywhere) {
    ASSERT_TRUE(openAndLoad());
    // The closed handle is kept and passed on purpose; the functions have to recognise it and
    // refuse instead of using it.
    NFDriver* stale = driver;
    NFDriverClose(driver);
    driver = nullptr;
    NFRoutingTable t{1, 0, 0};
    NFDriverControllerInfo info{};
    EXPECT_FALSE(NFDriverSetConfiguration(stale, false, 0, &t));
    EXPECT_FALSE(NFDriverGetControllerInfo(stale, &info));
    EXPECT_EQ(transceive(stale, "00A4040000"), "null");
    EXPECT_THAT(joined(sim().trace()), HasSubstr("transceive refused: driver closed"));
    EXPECT_TRUE(logs().contains("nfc: secure element transceive while the driver is closed"));
    // Events are refused as well, since closing also ended the loaded stack, even without an
    // unload call.
    EXPECT_FALSE(sim().fieldChanged(true));
}

TEST_F(DriverTest, InjectedOpenAndLoadFailuresFailOnceEach) {
    sim().failNextOpens(1);
    NFDriverConfig config{nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(NFDriverOpen(&config), nullptr);
    sim().failNextLoads(1);
    // openAndLoad gives nullptr for either failure; the close counted below shows that this one
    // got past the open.
    EXPECT_EQ(openAndLoad(), nullptr);  // opened, load failed, closed
    EXPECT_FALSE(sim().stackLoaded());
    ASSERT_TRUE(openAndLoad());
    auto c = sim().counts();
    // Refused calls are not counted. Of three opens the first was refused, which leaves 2; of two
    // loads one was refused, which leaves 1. The one close comes from openAndLoad cleaning up
    // after the failed load.
    EXPECT_EQ(c.open, 2u);
    EXPECT_EQ(c.load, 1u);
    EXPECT_EQ(c.close, 1u);
}

TEST_F(DriverTest, AQueryFailureCanWaitForEarlierReadsToPass) {
    // This local hides the fixture's member but holds the same handle, so TearDown still closes
    // it.
    NFDriver* driver = openAndLoad();
    ASSERT_TRUE(driver);
    NFDriverControllerInfo controller{};
    NFDriverSecureElementInfo secureElement{};
    // Lets one query pass and fails the next. The count is shared between kinds of query: the
    // controller read uses up the pass, and the secure element read meets the failure.
    sim().failQueriesAfter(1);
    EXPECT_TRUE(NFDriverGetControllerInfo(driver, &controller));
    EXPECT_FALSE(NFDriverGetSecureElementInfo(driver, &secureElement));
    EXPECT_TRUE(NFDriverGetSecureElementInfo(driver, &secureElement)) << "one failure, then reads pass";
    EXPECT_THAT(joined(sim().trace()), HasSubstr("secure element info refused"));

    NFRoutingTable t{1, 0, 0};
    // Configurations follow the same pattern with a count of their own: pass, refuse, pass.
    sim().refuseConfigurationsAfter(1);
    EXPECT_TRUE(NFDriverSetConfiguration(driver, false, 0, &t));
    EXPECT_FALSE(NFDriverSetConfiguration(driver, false, 0, &t));
    EXPECT_TRUE(NFDriverSetConfiguration(driver, false, 0, &t));
}

TEST_F(DriverTest, AnOpenFailureCanWaitForEarlierOpensToPass) {
    sim().failOpensAfter(1);
    ASSERT_TRUE(openAndLoad());
    NFDriverUnloadStack(driver);
    NFDriverClose(driver);
    // The second openAndLoad meets the failure, and it stores the null handle in driver by itself,
    // so the third can follow directly.
    driver = nullptr;
    EXPECT_FALSE(openAndLoad());
    EXPECT_TRUE(openAndLoad()) << "one failure, then opens pass";
}

TEST_F(DriverTest, ASecondOpenWhileOpenIsRefused) {
    ASSERT_TRUE(openAndLoad());
    NFDriverConfig config{"again", nullptr, nullptr, 0};
    EXPECT_EQ(NFDriverOpen(&config), nullptr);
    // The refused open leaves the counter alone, and the first handle stays in place for TearDown.
    EXPECT_EQ(sim().counts().open, 1u);
}

TEST_F(DriverTest, CallbacksFireOnTheDriverThreadInInjectionOrderWithTheirArguments) {
    ASSERT_TRUE(openAndLoad());
    // One event for each slot, filled only with the arguments that slot reports; the others keep
    // their defaults.
    std::vector<DriverEvent> events(10);
    for (uint32_t i = 0; i < 10; ++i) events[i].slot = i;
    events[1].fieldPresent = 1;
    events[2].aid = hex("A000000151000000");
    events[3].payload = hex("0102");  // no applet identifier
    events[5].readerCommands = {hex("00A404000E")};
    // Setting entries 0 and 3 of the four technology values gives the "1001" expected for slot 6.
    events[6].technology[0] = 1;
    events[6].technology[3] = 1;
    events[6].technologyBytes = hex("00000003");
    for (auto& e : events) ASSERT_TRUE(sim().inject(e));
    // The recorder is filled by the driver's thread; without this wait the list could still be
    // short when it is read.
    sim().waitUntilDelivered();

    auto fired = recorder.all();
    ASSERT_EQ(fired.size(), 10u);
    std::vector<std::string> details;
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(fired[i].slot, i);
        EXPECT_NE(fired[i].thread, std::this_thread::get_id());
        EXPECT_TRUE(fired[i].onDriverThread);
        // All events share one thread, which is what makes the order of injection the order of
        // arrival.
        EXPECT_EQ(fired[i].thread, fired[0].thread);
        details.push_back(fired[i].detail);
    }
    EXPECT_THAT(details, ElementsAre("", "1", "A000000151000000", "null 0102", "", "device", "1001 00000003", "", "",
                                     ""));
}

// The callback runs on the driver's thread and makes a full transceive before it returns. A driver
// that held a plain lock while calling out would hang here.
TEST_F(DriverTest, ACallbackMayCallBackIntoTheDriver) {
    ASSERT_TRUE(openAndLoad());
    struct Ctx {
        NFDriver* d;
        std::string answer;
    } ctx{driver, {}};
    // Replaces the recorder in slot 7 with a context of its own. That context is a local variable,
    // so the wait below also ensures that the callback has finished with it.
    NFDriverSetCallback(driver, 7, reinterpret_cast<NFDriverCallback>(+[](void* c) {
                            auto* x = static_cast<Ctx*>(c);
                            x->answer = transceive(x->d, "00A4040000");
                        }), &ctx);
    DriverEvent e;
    e.slot = 7;
    ASSERT_TRUE(sim().inject(e));
    sim().waitUntilDelivered();
    // No scenario was loaded, so no rule matches and the element gives its fallback answer.
    EXPECT_EQ(ctx.answer, "6D00");
}

TEST_F(DriverTest, EventsAreDroppedWhileNoStackIsLoaded) {
    // No driver was opened. Slot 1 in the trace line is the slot that reports a field change.
    EXPECT_FALSE(sim().fieldChanged(true));
    EXPECT_THAT(joined(sim().trace()), HasSubstr("event for slot 1 dropped: no stack loaded"));
}

// A small secure element whose rules are tried in order, the first fit winning. The broad rule for
// 80F2 therefore has to stand last: placed earlier, it would answer every 80F240 command with
// 6A88. Selecting the registry sets "selected", which the two middle rules require.
DriverScenario registryScenario() {
    DriverScenario s;
    // Rules made without the optional arguments match the exact request, ask for no state and
    // change none.
    auto rule = [](std::string req, std::vector<std::string> answers, bool prefix = false,
                   std::map<std::string, std::string> when = {}, std::map<std::string, std::string> set = {}) {
        SeRule r;
        r.request = hex(req);
        r.prefix = prefix;
        for (auto& a : answers) r.responses.push_back(hex(a));
        r.when = std::move(when);
        r.set = std::move(set);
        return r;
    };
    s.rules = {
        rule("00A4040009A000000151435253 00", {"9000"}, false, {}, {{"selected", "registry"}}),
        rule("80F240", {"E3034F01AA6310", "E3034F01BB6310", "E3034F01CC9000"}, true, {{"selected", "registry"}}),
        rule("80F00101", {"9000"}, true, {{"selected", "registry"}}, {{"A0000000031010", "active"}}),
        rule("80F2", {"6A88"}, true),
    };
    return s;
}

// The selections as the daemon frames them (Le always present) are answered by the default
// secure element.
TEST_F(DriverTest, TheDefaultSecureElementAnswersTheDaemonsSelections) {
    auto scenario = parseDriverScenario(defaultDriverScenario());
    ASSERT_TRUE(scenario.ok()) << scenario.error().localizedDescription();
    // Loaded before the open, so that these rules are in place for the first command.
    sim().load(*scenario);
    ASSERT_TRUE(openAndLoad());
    // The length byte 08 covers the identifier, and the last 00 is Le. In the answer, tag 6F has
    // length 0x10: 10 bytes for the 84 object and 6 for the A5 object, followed by the status word
    // 9000.
    EXPECT_EQ(transceive(driver, "00A4040008A00000015100000000"), "6F108408A000000151000000A5049F6501FF9000");
    EXPECT_EQ(transceive(driver, "00A4040009A0000001514352530000"), "9000");
}

TEST_F(DriverTest, TheScriptedSecureElementAnswersByRule) {
    sim().load(registryScenario());
    ASSERT_TRUE(openAndLoad());
    // The order of the cases matters, since each command can change the element's state. 80F24000
    // and 80F24001 both match the prefix 80F240 and so step through one list of answers. The
    // select ending in 5301 differs in its last byte from a rule that is no prefix, and gets 6D00.
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"80F24000024F00", "6A88"},  // registry not selected yet: the later, general rule
        {"00A4040009A00000015143525300", "9000"},
        {"80F24000024F00", "E3034F01AA6310"},  // rounds in order
        {"80F24001024F00", "E3034F01BB6310"},
        {"80F24001024F00", "E3034F01CC9000"},
        {"80F24001024F00", "E3034F01CC9000"},  // the last answer repeats
        {"00A4040009A00000015143525301", "6D00"},  // no rule
        {"80F0010107A0000000031010", "9000"},
    };
    for (auto& c : cases) EXPECT_EQ(transceive(driver, c.command), c.answer) << c.command;
    EXPECT_THAT(joined(sim().trace()), HasSubstr("no rule for 00A4040009A00000015143525301"));
    // The element keeps its registry across driver sessions.
    NFDriverClose(driver);
    driver = nullptr;
    ASSERT_TRUE(openAndLoad());
    EXPECT_EQ(sim().stateValue("A0000000031010"), "active");
    // Still the third answer. Had the position been reset, this would be E3034F01AA6310 again.
    EXPECT_EQ(transceive(driver, "80F24001024F00"), "E3034F01CC9000");
}

TEST_F(DriverTest, RestrictedModeAnswersEverything66A5AndReportsItInTheRecord) {
    sim().load(registryScenario());
    ASSERT_TRUE(openAndLoad());
    // Switched while the driver is open. The mode overrides a rule that would match, and switching
    // it off brings the rule back.
    sim().setRestrictedMode(true);
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "66A5");
    NFDriverSecureElementInfo info{};
    ASSERT_TRUE(NFDriverGetSecureElementInfo(driver, &info));
    EXPECT_EQ(info.restrictedMode, 1);
    sim().setRestrictedMode(false);
    EXPECT_EQ(transceive(driver, "00A4040009A00000015143525300"), "9000");
}

// The log function takes no context argument, so captured lines have to go into globals, guarded
// because the driver may log from another thread.
std::mutex gLogMutex;
std::vector<std::string> gDriverLog;
void captureLog(int level, const char* format, va_list args) {
    // vsnprintf cuts a longer line at 1023 characters and still terminates it.
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard l(gLogMutex);
    gDriverLog.push_back(std::to_string(level) + " " + buffer);
}

TEST_F(DriverTest, TheApduLogNeverShowsTheDataOfPaymentAndSigningCommands) {
    {
        // Lines from earlier tests would still be here. The block ends before the driver is used,
        // because captureLog takes the same mutex.
        std::lock_guard l(gLogMutex);
        gDriverLog.clear();
    }
    DriverScenario s;
    // A one-byte prefix catches all commands with that first byte, so two rules answer everything
    // this test sends.
    SeRule any;
    any.request = hex("80");
    any.prefix = true;
    any.responses = {hex("C0FFEE11223344 9000")};
    SeRule sign = any;
    sign.request = hex("00");
    s.rules = {any, sign};
    sim().load(s);
    ASSERT_TRUE(openAndLoad(kNFDriverFlagLogAPDU, &captureLog));
    // The log keeps the four header bytes and the length byte and replaces the data with its size.
    // For the second command, 0x1A is 26: the bytes D8 10 and 24 more.
    struct Case {
        const char* command;
        const char* secret;   // must not appear
        const char* shown;    // what the log shows instead
    } cases[] = {
        {"80F4040210 DEADBEEFCAFEBABE0011223344556677", "DEADBEEF", "80F40402 10 <16 bytes hidden>"},
        {"80E2B0001A D810 A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8", "A1A2A3", "80E2B000 1A <26 bytes hidden>"},
        {"0088F00308 5151515151515151", "51515151", "0088F003 08 <8 bytes hidden>"},
    };
    // Hiding concerns the log alone; the caller still receives the whole answer.
    for (auto& c : cases) EXPECT_EQ(transceive(driver, c.command), "C0FFEE112233449000");
    EXPECT_EQ(transceive(driver, "80CA9F7F00"), "C0FFEE112233449000");  // not a secret: shown whole

    std::vector<std::string> log;
    {
        std::lock_guard l(gLogMutex);
        log = gDriverLog;
    }
    std::string all = joined(log) + joined(sim().trace());
    // Four commands with one line for each command and one for each answer.
    ASSERT_EQ(log.size(), 8u);
    for (auto& c : cases) {
        // The simulator's trace is searched along with the log, so hidden data may not surface
        // there either.
        EXPECT_THAT(all, Not(HasSubstr(c.secret)));
        EXPECT_THAT(all, HasSubstr(c.shown));
    }
    // C0FFEE11223344 is seven bytes; the status word stays readable.
    EXPECT_THAT(all, HasSubstr("<7 bytes hidden> 9000"));  // the secret commands' answers too
    EXPECT_THAT(all, HasSubstr("APDU > 80CA9F7F00"));
    EXPECT_THAT(all, HasSubstr("APDU < C0FFEE112233449000"));
}

TEST_F(DriverTest, NoApduLogWithoutTheFlag) {
    {
        std::lock_guard l(gLogMutex);
        gDriverLog.clear();
    }
    // The log function is given but the flag is not, which shows that the flag alone turns on
    // these lines.
    ASSERT_TRUE(openAndLoad(0, &captureLog));
    transceive(driver, "80CA9F7F00");
    std::lock_guard l(gLogMutex);
    EXPECT_TRUE(gDriverLog.empty());
}

TEST_F(DriverTest, ConfigurationCallsAreRecordedWithTableFieldFlagAndChinaFlag) {
    ASSERT_TRUE(openAndLoad());
    NFRoutingTable a{2, 0, 2};
    // Read at the moment of each configuration call, so changing it between calls changes what
    // gets recorded.
    driver->flags[2] = 1;
    EXPECT_TRUE(NFDriverSetConfiguration(driver, true, 0, &a));
    sim().refuseNextConfigurations(1);
    NFRoutingTable b{0, 0, 0};
    driver->flags[2] = 0;
    EXPECT_FALSE(NFDriverSetConfiguration(driver, false, 0, &b));
    EXPECT_TRUE(NFDriverSetConfiguration(driver, false, 0, &b));
    // A missing table is refused before anything is recorded: four calls were made, but only three
    // are listed below. A refusal that was injected is listed, with accepted false.
    EXPECT_FALSE(NFDriverSetConfiguration(driver, false, 0, nullptr));

    auto calls = sim().configurations();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].fieldDetect);
    EXPECT_EQ(calls[0].table.embedded, 2);
    EXPECT_EQ(calls[0].table.host, 2);
    EXPECT_EQ(calls[0].chinaFlag, 1);
    EXPECT_TRUE(calls[0].accepted);
    EXPECT_FALSE(calls[1].accepted);
    EXPECT_EQ(calls[1].chinaFlag, 0);
    EXPECT_TRUE(calls[2].accepted);
    EXPECT_THAT(joined(sim().trace()), HasSubstr("configuration fieldDetect=0 se=0 uicc=0 host=0 china=0 refused"));
}

TEST_F(DriverTest, InformationRecordsComeFromTheScenario) {
    DriverScenario s;
    // Filled by position: silicon version and name, ROM version, firmware version and revision,
    // middleware version.
    s.controller = {0x30, 0x548, 3, 17, 2, 9};
    s.booster = true;
    s.boosterSiliconVersion = 5;
    s.boosterStaticConfig = hex("0102");
    s.boosterDynamicConfig = hex("03");
    s.boosterRegisters[0x12] = 7;
    s.rfSettings = hex("0001021122000205");
    s.secureElement.sequenceCounter = 0x058E;
    // Copies four characters without a terminator; the string comparison below relies on the rest
    // of the field being zero.
    std::memcpy(s.secureElement.platformIdentifier, "KSE1", 4);
    sim().load(s);
    ASSERT_TRUE(openAndLoad());
    EXPECT_EQ(driver->flags[1], 1);  // booster fitted

    NFDriverControllerInfo c{};
    ASSERT_TRUE(NFDriverGetControllerInfo(driver, &c));
    EXPECT_EQ(c.siliconName, 0x548u);
    EXPECT_EQ(c.middlewareVersion, 9u);
    NFDriverSecureElementInfo e{};
    ASSERT_TRUE(NFDriverGetSecureElementInfo(driver, &e));
    EXPECT_EQ(e.sequenceCounter, 0x058E);
    EXPECT_STREQ(e.platformIdentifier, "KSE1");
    NFDriverBoosterInfo b{};
    ASSERT_TRUE(NFDriverGetBoosterInfo(driver, &b));
    EXPECT_EQ(b.siliconVersion, 5u);
    EXPECT_EQ(hexOr(b.staticConfig), "0102");
    EXPECT_EQ(hexOr(b.dynamicConfig), "03");
    // The two configuration blobs are handed to the caller, who has to release them.
    NFDataRelease(b.staticConfig);
    NFDataRelease(b.dynamicConfig);
    uint8_t value = 0;
    EXPECT_TRUE(NFDriverReadBoosterRegister(driver, 0x12, &value));
    EXPECT_EQ(value, 7);
    // A register that the scenario does not list fails to read, rather than reading as zero.
    EXPECT_FALSE(NFDriverReadBoosterRegister(driver, 0x13, &value));
    Bytes cmd = hex("A5");
    // A record on the stack that borrows the bytes of cmd, so it is not released.
    NFData command{cmd.data(), 1, nullptr};
    EXPECT_TRUE(NFDriverSendBoosterCommand(driver, &command));
    uint8_t* rf = nullptr;
    uint16_t rfLength = 0;
    ASSERT_TRUE(NFDriverRFSettingsCopy(driver, &rf, &rfLength));
    EXPECT_EQ(hexFromBytes({rf, rfLength}), "0001021122000205");
    // The settings arrive as a copy from malloc and are given back with free, unlike NFData
    // objects.
    std::free(rf);

    // Takes effect on the open driver at once: the flag drops and the booster query is refused
    // without a reload.
    sim().setBooster(false);
    EXPECT_EQ(driver->flags[1], 0);
    EXPECT_FALSE(NFDriverGetBoosterInfo(driver, &b));
}

TEST_F(DriverTest, AReaderScriptGivesItsCommandsThenNone) {
    ASSERT_TRUE(openAndLoad());
    ASSERT_TRUE(sim().readerArrives({hex("00A4040007A000000004101000"), hex("80CA9F7F00")}));
    sim().waitUntilDelivered();
    // The pointer comes from the slot 5 callback and exists only once the event has been
    // delivered.
    void* device = recorder.lastReader;
    ASSERT_NE(device, nullptr);
    std::vector<std::string> got;
    // The script holds two commands, so the third receive finds none and returns null. An answer
    // is sent after each of the first two only.
    for (int i = 0; i < 3; ++i) {
        NFData* c = NFDriverRemoteDevReceive(driver, device);
        got.push_back(hexOr(c));
        NFDataRelease(c);
        if (i < 2) {
            uint8_t ok[] = {0x90, 0x00};
            EXPECT_EQ(NFDriverRemoteDevSend(driver, device, ok, 2), 1);
        }
    }
    EXPECT_THAT(got, ElementsAre("00A4040007A000000004101000", "80CA9F7F00", "null"));
    EXPECT_EQ(sim().readerResponses().size(), 2u);
    uint8_t late[] = {0x90, 0x00};
    EXPECT_EQ(NFDriverRemoteDevSend(driver, device, late, 2), 0);  // the reader has gone
    // An address that never came from a reader event is refused too.
    EXPECT_EQ(NFDriverRemoteDevReceive(driver, reinterpret_cast<void*>(&late)), nullptr);  // not a reader
}

TEST_F(DriverTest, ABlockedReceiveReturnsNoneWhenTheReaderLeavesOrTheDriverCloses) {
    // The first round makes the reader leave and keeps the driver open for the second, which
    // closes it.
    for (bool closeDriver : {false, true}) {
        if (!driver) {
            ASSERT_TRUE(openAndLoad());
        }
        // With no commands to hand out, the receive can end only through the reader leaving or the
        // driver closing.
        ASSERT_TRUE(sim().readerArrives({}));
        sim().waitUntilDelivered();
        void* device = recorder.lastReader;
        // The thread uses this copy, since the main thread sets driver to null while the receive
        // may still be running.
        NFDriver* d = driver;
        // A value that is not null to start with, so that the null below can only come from the
        // call.
        NFData* got = reinterpret_cast<NFData*>(1);
        // Nothing waits for the thread to be inside the receive, so the result has to be null in
        // whichever order the two sides run.
        std::thread receiver([&] { got = NFDriverRemoteDevReceive(d, device); });
        if (closeDriver) {
            NFDriverClose(driver);
            driver = nullptr;
        } else {
            sim().readerLeaves();
        }
        // The join comes first because got is written by the other thread.
        receiver.join();
        EXPECT_EQ(got, nullptr) << closeDriver;
    }
}

TEST_F(DriverTest, WakeAlwaysOnAndCrashAreRecorded) {
    ASSERT_TRUE(openAndLoad());
    EXPECT_EQ(NFDriverTriggerDelayedWake(driver, 3), 1);
    EXPECT_TRUE(NFDriverSetSecureElementAlwaysOn(driver, true));
    // Only recorded by the simulator; the test process carries on and reads the code back.
    NFDriverSimulateCrash(kNFDriverCrashCode);
    EXPECT_THAT(sim().delayedWakes(), ElementsAre(3));
    EXPECT_TRUE(sim().alwaysOn());
    EXPECT_EQ(sim().lastCrashCode(), 0xDEADu);
    EXPECT_THAT(joined(sim().trace()), HasSubstr("crash 0xDEAD"));
}

}  // namespace

namespace {

TEST_F(DriverTest, TheDevicesScenarioFileIsReadAtTheFirstOpen) {
    // The constant is an absolute device path. Joining it with its leading slash would discard the
    // root, so the first character is cut off.
    auto file = root() / std::string(kDriverScenarioPath).substr(1);
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the driver opens.
    std::ofstream(file) << R"({"controller": {"booster": true}, "failures": {"load": 1},
                              "rules": [{"request": "80CA", "prefix": true, "responses": ["019000"]}]})";
    EXPECT_EQ(openAndLoad(), nullptr);  // the file's load failure
    // Succeeds because the file asks for one load failure and is not read again; a second read
    // would bring the failure back.
    ASSERT_TRUE(openAndLoad());
    EXPECT_EQ(driver->flags[1], 1);
    EXPECT_EQ(transceive(driver, "80CA9F7F00"), "019000");
}

TEST_F(DriverTest, AWrongScenarioFileIsLoggedAndTheControllerStaysEmpty) {
    auto file = root() / std::string(kDriverScenarioPath).substr(1);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"rules": [{"request": "80CA"}]})";
    // A scenario that cannot be used does not stop the driver from opening; it leaves no rules,
    // hence 6D00 for the command.
    ASSERT_TRUE(openAndLoad());
    EXPECT_TRUE(logs().contains("not loaded: rules[0] has no \"responses\""));
    EXPECT_EQ(transceive(driver, "80CA9F7F00"), "6D00");
}

}  // namespace
