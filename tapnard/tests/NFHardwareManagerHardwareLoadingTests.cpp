// Loading the hardware at the first connection, on the simulated controller: the version record
// and checks, the start-up deactivation of applets per sequence counter, failed loads, and the
// secure element's restricted mode in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverScenario;
using kestros::nfc::DriverSimulator;
using kestros::nfc::SeRule;
using kestros::plist::Value;

// The device-information key of the NFC antenna.
constexpr const char* kHasAntennaKey = "OXRhH6MRha94nusLisS/Gw";

// The matching rule sits first in `scenario.rules` and takes the whole command, without the prefix
// flag. The restricted-mode test swaps its answer by index to steer how the secure element
// replies.
constexpr const char* kSelectRegistry = "00A4040009A0000001514352530000";
// The registry's applications A001 (active), A002 (not active) and A003 (active).
constexpr const char* kRegistryAnswer = "611B4F02A0019F700207014F02A0029F700207004F02A0039F700207019000";
// Making an application non-selectable, and the two the start-up makes so.
constexpr const char* kDeselect = "80F00100";
// Both commands begin with `kDeselect`, so the single prefix rule answers them, and
// `sent(kDeselect)` counts the two together while `sent(kDeselectA001)` counts one applet.
constexpr const char* kDeselectA001 = "80F00100044F02A00100";
constexpr const char* kDeselectA003 = "80F00100044F02A00300";

// Stands for the client's side of the callback interface and keeps what it hears about restricted
// mode. The numeric first argument is dropped, so the tests compare the identifier and the state.
class Callbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t, std::string identifier, bool restricted) override {
        heard.emplace_back(std::move(identifier), restricted);
    }
    // Kept in order of arrival and compared as a whole list, so a repeated or missing notification
    // fails the test just as a wrong one does.
    std::vector<std::pair<std::string, bool>> heard;
};

// One connected client with the object that receives its callbacks. The handlers set on the
// connection hold this object's address, so a `Client` must stay where it was created; the fixture
// keeps each one behind a `unique_ptr` for that reason.
struct Client {
    q::ObjectConnection::Ptr connection;
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    bool invalid = false;
    // A failed call sets `invalid` through the error handler and leaves the caller's reply block
    // unrun, which is how a refused client ends up with no result.
    q::Proxy<NFHardwareManagerInterface> proxy() {
        return connection->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>(
            [this](const kestros::Error&) { invalid = true; });
    }
};

// Builds one scripted answer of the secure element. With `prefix` set, the request also stands for
// longer commands that begin with it: `80F00100` covers the deselection of both A001 and A003. The
// hex is dereferenced unchecked, so callers must pass well-formed text.
SeRule rule(const char* request, std::vector<const char*> responses, bool prefix = false) {
    SeRule r;
    r.request = *kestros::nfc::bytesFromHex(request);
    r.prefix = prefix;
    for (const char* response : responses) r.responses.push_back(*kestros::nfc::bytesFromHex(response));
    return r;
}

// Holds a scenario that tests edit freely, and a manager that can be started several times within
// one test. An edit reaches the simulator when the scenario is loaded, either by `startManager()`
// or by a direct `load()` under a running manager.
class NFHardwareLoadingTest : public kestros::testing::DeviceTest {
protected:
    // Prepares the scenario but starts nothing, so that each test can change versions, counters or
    // rules before its first `startManager()`.
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        // The logger is shared by the whole process, so records left by an earlier test would
        // otherwise be counted by `versionRecords()`.
        kestros::nfc::NFMTXLogger::resetForTests();
        kestros::device::setAnswerForTests(kHasAntennaKey, Value(true));
        auto parsed = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(parsed) << parsed.error().description();
        scenario = *parsed;
        // A controller and secure element this daemon knows: no version warnings.
        scenario.controller.siliconVersion = 7;
        // The warnings print these numbers in hex: ROM 0x0102 appears unpadded as `102` after the
        // silicon number, while firmware 0x0126 is split into two padded bytes, `01.26`.
        scenario.controller.romVersion = 0x0102;
        scenario.controller.firmwareVersion = 0x0126;
        scenario.secureElement.osVersion = 0x0205;
        scenario.secureElement.signingKeyType = 2;
        scenario.secureElement.osMode = 2;
        scenario.secureElement.migrationState = 1;
        // Tests that want a deactivation store 0x20 in the preferences first, so that this value
        // counts as a new one.
        scenario.secureElement.sequenceCounter = 0x21;
        // The positions matter: tests replace the registry selection as `rules[0]`, the listing as
        // `rules[1]` and the deselection as `rules.back()`. A rule added in between or at the end
        // would make them overwrite the wrong answer.
        scenario.rules = {rule(kSelectRegistry, {"9000"}), rule("80F24000", {kRegistryAnswer}, true),
                          rule(kDeselect, {"9000"}, true)};
    }
    // The manager and its clients go first, while the in-process transport they were built on is
    // still in place.
    void TearDown() override {
        stopManager();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // A daemon start: a new manager over the scenario as it stands.
    void startManager() {
        // The previous daemon is fully gone before the simulator gets the new scenario. The
        // preferences are not touched, so the stored sequence counter survives as it would over a
        // real restart.
        stopManager();
        DriverSimulator::shared().load(scenario);
        manager = NFHardwareManager::init();
        manager->start();
        drain();
    }
    void stopManager() {
        // Connections are invalidated and drained before the clients are destroyed, because the
        // invalidation handlers write to those clients. The manager is then stopped and drained
        // before its last reference here is dropped, so queued work can finish against a live
        // object.
        for (auto& c : clients)
            if (c->connection) c->connection->invalidate();
        drain();
        clients.clear();
        if (manager) manager->stop();
        drain();
        manager.reset();
        drain();
    }

    // Connects an entitled client and returns once the daemon has dealt with it. For the first
    // client after a start this includes loading the hardware, so faults and log clearing must
    // come before this call.
    Client& connect() {
        auto identity = q::testing::selfIdentity();
        // The number grows with the clients already held, 5100 and then 5101, so two clients of
        // one start look like different processes.
        identity.pid = 5100 + int(clients.size());
        identity.startTime = 31;
        identity.program = "loadclient";
        identity.entitlements = Value::dictionary({{kNFHardwareManagerEntitlement, Value(true)}});
        // Must precede `toService()`, as the identity is taken up by the next connection made.
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        EXPECT_TRUE(client->connection);
        // The handler needs an address that outlives the local pointer. The object does not move
        // when ownership passes to `clients` or when that vector grows, so `raw` and the returned
        // reference hold until `stopManager()`.
        Client* raw = client.get();
        client->connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        client->connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        client->connection->setExportedObject<NFHardwareManagerCallbacks>(client->callbacks);
        client->connection->setInvalidationHandler([raw] { raw->invalid = true; });
        // Interfaces, exported object and handler are all in place before messages may flow.
        client->connection->resume();
        clients.push_back(std::move(client));
        drain();
        return *clients.back();
    }
    // The secure elements the client is told of; none when it got no answer.
    std::optional<std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>> secureElementsOf(Client& client) {
        // Stays empty when the reply never runs, which differs from a reply carrying an empty
        // list. The lambda writes to this local by reference, so the queues are drained before it
        // is returned.
        std::optional<std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>> got;
        client.proxy().call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>> all) { got = std::move(all); });
        drain();
        return got;
    }

    // Counts the commands sent to the secure element that begin with `command`. The trace carries
    // on over `startManager()`, so a test with several starts sees the running total and has to
    // take a baseline or allow for earlier commands.
    size_t sent(const std::string& command) {
        size_t n = 0;
        for (const auto& line : DriverSimulator::shared().trace())
            if (line.rfind("transceive " + command, 0) == 0) ++n;
        return n;
    }
    // Tells whether a deactivation was completed: it moves to the secure element's counter on
    // success and keeps its former value when the work was skipped or failed.
    int64_t storedCounter() {
        return kestros::prefs::UserDefaults::standard().integerForKey(kNFSecureElementSequenceCounterPreferenceKey);
    }
    // Gathers the parameters of the version records posted since the logger was last reset, across
    // manager starts.
    std::vector<Value> versionRecords() {
        std::vector<Value> out;
        for (const auto& r : kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed("postMTXVersionInfo:"))
            out.push_back(r.params);
        return out;
    }

    DriverScenario scenario;
    std::shared_ptr<NFHardwareManager> manager;
    std::vector<std::unique_ptr<Client>> clients;
};

// Two clients connect to show that the second one reuses the loaded hardware. Comparing the whole
// dictionary also catches a key too many or a value of the wrong type, such as a number in place
// of the boolean.
TEST_F(NFHardwareLoadingTest, TheVersionRecordIsPostedOnceWithTheSeventeenValues) {
    scenario.controller.firmwareRevision = 3;
    scenario.controller.middlewareVersion = 0x0907;
    scenario.secureElement.migrationPackages = 4;
    scenario.secureElement.migrationInstances = 5;
    startManager();
    connect();
    connect();
    auto records = versionRecords();
    ASSERT_EQ(records.size(), 1u) << "one load, one record";
    // Values that the test does not set come from the default scenario through this reference, so
    // the expectation follows that scenario; the platform identifier is the exception and is
    // written out.
    const auto& se = scenario.secureElement;
    auto n = [](int64_t v) { return Value(v); };
    const Value expected = Value::dictionary({
        {"NFCCHWVer", n(7)},
        {"NFCCROMVer", n(0x0102)},
        {"NFCCFwVer", n(0x0126)},
        {"NFCCFwRev", n(3)},
        {"NFCCMwVer", n(0x0907)},
        {"seDeviceType", n(se.deviceType)},
        {"seHWVer", n(se.hardwareVersion)},
        {"seFWVer", n(se.firmwareVersion)},
        {"seKeyType", n(2)},
        {"seSeqCount", n(0x21)},
        {"seRefCount", n(se.referenceCounter)},
        {"seOSMode", n(2)},
        {"seRestrictedMode", Value(false)},
        {"seMigrationState", n(1)},
        {"seMigrationPkgs", n(4)},
        {"seMigrationInst", n(5)},
        {"sePlatformID", Value("KSE00A1")},
    });
    EXPECT_EQ(records[0], expected) << records[0].description();
}

// The firmware is judged together with silicon and ROM, the operating system on its own. A
// mismatch is reported but does not stop the load, and the client still gets its answer.
TEST_F(NFHardwareLoadingTest, VersionsOutsideTheExpectedTablesAreWarnedAndTheLoadGoesOn) {
    struct Case {
        const char* name;
        uint32_t silicon, rom, firmware, os, keyType;
        const char* warning;  // none: no mismatch logged
    };
    // A row differs from a known combination in one respect, so one warning is expected at most.
    // Firmware 0x0126 passes with silicon 7 but is reported with 13, printed as `d.2`. OS 0x0206
    // ends in `-P` with key type 2 and in `-D` with key type 1.
    const Case cases[] = {
        {"known firmware and OS", 7, 0x0102, 0x0126, 0x0205, 2, nullptr},
        {"newer firmware", 7, 0x0102, 0x0127, 0x0205, 2, "Mismatched current firmware version 01.27 for silicon 7.102"},
        {"second silicon class", 13, 0x0002, 0x010E, 0x0205, 2, nullptr},
        {"firmware of the other class", 13, 0x0002, 0x0126, 0x0205, 2,
         "Mismatched current firmware version 01.26 for silicon d.2"},
        {"unknown silicon", 9, 0x0102, 0x0126, 0x0205, 2, "Mismatched current firmware version 01.26 for silicon 9.102"},
        {"other ROM", 8, 0x0103, 0x01F7, 0x0205, 2, "Mismatched current firmware version 01.f7 for silicon 8.103"},
        {"development key", 7, 0x0102, 0x0126, 0x0205, 1, nullptr},
        {"newer OS, production key", 7, 0x0102, 0x0126, 0x0206, 2, "Mismatched current JCOP version 02.06-P"},
        {"newer OS, development key", 7, 0x0102, 0x0126, 0x0206, 1, "Mismatched current JCOP version 02.06-D"},
        {"second OS", 7, 0x0102, 0x0126, 0x0401, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario.controller.siliconVersion = c.silicon;
        scenario.controller.romVersion = c.rom;
        scenario.controller.firmwareVersion = c.firmware;
        scenario.secureElement.osVersion = c.os;
        scenario.secureElement.signingKeyType = c.keyType;
        startManager();
        // Cleared between start and connection, so that the messages counted below come from this
        // row's load.
        logs().clear();
        Client& client = connect();
        EXPECT_TRUE(manager->didLoadHardware());
        EXPECT_TRUE(secureElementsOf(client));
        // The text shared by both kinds of warning is counted, so a second, unexpected warning
        // fails the row even if the expected one is present.
        EXPECT_EQ(logs().count("Mismatched current"), c.warning ? 1u : 0u) << ::testing::PrintToString(logs().messages());
        if (c.warning) {
            EXPECT_TRUE(logs().contains(c.warning)) << ::testing::PrintToString(logs().messages());
        }
    }
}

// Follows the stored counter over four daemon starts: 0x20 to 0x21 on success, unchanged on the
// next start, still 0x21 when the move to 0x22 is refused, and 0x22 once the retry works.
TEST_F(NFHardwareLoadingTest, ANewSequenceCounterMakesTheActiveAppletsNonSelectableOnce) {
    kestros::prefs::UserDefaults::standard().setInteger(0x20, kNFSecureElementSequenceCounterPreferenceKey);
    startManager();
    connect();
    EXPECT_EQ(sent(kDeselectA001), 1u);
    EXPECT_EQ(sent(kDeselectA003), 1u);
    EXPECT_EQ(sent("80F00100044F02A002"), 0u) << "an applet that is not active is left alone";
    EXPECT_EQ(storedCounter(), 0x21);
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded()) << "the deactivation closes its session";

    // The same counter at the next start: no driver session beyond the load's.
    startManager();
    // Taken after the start and before the connection, so the difference is what the connection
    // costs: one open for the load. A deactivation would add a second.
    const uint32_t opens = DriverSimulator::shared().counts().open;
    connect();
    EXPECT_EQ(DriverSimulator::shared().counts().open, opens + 1);
    // Still the two commands of the first start, as the trace was not emptied by the restart.
    EXPECT_EQ(sent(kDeselect), 2u);

    // A new counter whose deactivation is refused keeps the old one, and the start after tries again.
    scenario.secureElement.sequenceCounter = 0x22;
    // Replaces the deselection rule, the last in the list, so the listing still works and the
    // refusal comes at the deselection itself.
    scenario.rules.back() = rule(kDeselect, {"6985"}, true);
    startManager();
    connect();
    EXPECT_EQ(storedCounter(), 0x21);
    scenario.rules.back() = rule(kDeselect, {"9000"}, true);
    startManager();
    connect();
    EXPECT_EQ(storedCounter(), 0x22);
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded());
}

// Separates a deactivation that is not tried from one that is tried and fails. In both, the load
// succeeds and the old counter stays, so a later start can do the work.
TEST_F(NFHardwareLoadingTest, TheDeactivationIsLeftOutOrRetriedWhenItCannotRun) {
    struct Case {
        const char* name;
        uint32_t osMode, migrationState, migrationContext;
        const char* registryAnswer;  // to GET STATUS
        bool attempted;
        const char* logged;
    };
    // The rows without a listing must come before those with one, because the check below looks at
    // a trace that keeps growing. Rows two and three share migration state 3 and differ in
    // context: 3 holds the deactivation back, 1 lets it run.
    const Case cases[] = {
        {"not in the card operating system", 1, 1, 0, kRegistryAnswer, false, nullptr},
        {"operating system update migration", 2, 3, 3, kRegistryAnswer, false,
         "OSU SE migration incomplete 0x0003, context 0x0003"},
        {"another migration still deactivates", 2, 3, 1, kRegistryAnswer, true, nullptr},
        {"registry unreadable", 2, 1, 0, "6F00", true, "Fail to get applets:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, since a successful row leaves 0x21 behind and the next one would
        // then find nothing new.
        kestros::prefs::UserDefaults::standard().setInteger(0x20, kNFSecureElementSequenceCounterPreferenceKey);
        scenario.secureElement.osMode = c.osMode;
        scenario.secureElement.migrationState = c.migrationState;
        scenario.secureElement.migrationContext = c.migrationContext;
        scenario.rules[1] = rule("80F24000", {c.registryAnswer}, true);
        startManager();
        logs().clear();
        connect();
        EXPECT_TRUE(manager->didLoadHardware());
        EXPECT_EQ(sent("80F24000") > 0, c.attempted);
        // This compares pointers, not text. It works because the rows name the same constant; a
        // row with an equal string written out could be taken for an unreadable registry.
        const bool deactivated = c.attempted && c.registryAnswer == kRegistryAnswer;
        // The unreadable registry is attempted but not deactivated, so it keeps 0x20 just like the
        // rows that never list.
        EXPECT_EQ(storedCounter(), deactivated ? 0x21 : 0x20);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged)) << ::testing::PrintToString(logs().messages());
        }
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded());
    }
}

// Here the load gets through and the deactivation's own use of the controller fails. The counter
// must stay at 0x20, or the next start would take the applets as already handled.
TEST_F(NFHardwareLoadingTest, ADeactivationWithoutTheControllerIsRetriedAtTheNextStart) {
    struct Case {
        const char* name;
        void (*fault)();  // the load's own open and routing come first
        const char* logged;
    };
    // The argument 1 lets the load's open or routing pass and hits the following one, which
    // belongs to the deactivation.
    const Case cases[] = {
        {"session", [] { DriverSimulator::shared().failOpensAfter(1); }, "Failed to open session"},
        {"routing", [] { DriverSimulator::shared().refuseConfigurationsAfter(1); }, "Failed to set routing mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::prefs::UserDefaults::standard().setInteger(0x20, kNFSecureElementSequenceCounterPreferenceKey);
        startManager();
        logs().clear();
        // Earlier rows have already listed the registry in the same trace, so the count is
        // compared with this baseline and not with zero.
        const size_t listings = sent("80F24000");
        // Armed after the start, which loads the scenario, and before the connection, which
        // triggers the load.
        c.fault();
        Client& client = connect();
        EXPECT_TRUE(logs().contains(c.logged)) << ::testing::PrintToString(logs().messages());
        EXPECT_TRUE(secureElementsOf(client)) << "the load itself succeeded";
        EXPECT_EQ(sent("80F24000"), listings) << "the registry is not read";
        EXPECT_EQ(storedCounter(), 0x20);
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded()) << "no driver session is left open";

        // The restart loads the scenario afresh and the fault no longer applies; the counter still
        // differs, so the deactivation runs this time.
        startManager();
        connect();
        EXPECT_EQ(storedCounter(), 0x21);
    }
}

// Breaks the load at each step in turn. The client that caused it is refused, nothing half-loaded
// remains, and a later client makes the same running manager load again.
TEST_F(NFHardwareLoadingTest, AFailedLoadLeavesNothingOpenAndTheNextConnectionLoads) {
    struct Case {
        const char* name;
        void (*fault)();
        const char* logged;
        size_t versionRecordsPosted;  // by the failed load
    };
    // The reads come in order: controller, secure element, booster.
    const Case cases[] = {
        {"session", [] { DriverSimulator::shared().failNextOpens(1); }, "Failed to open session", 0},
        {"routing", [] { DriverSimulator::shared().refuseNextConfigurations(1); }, "Failed to set routing mode", 0},
        {"controller", [] { DriverSimulator::shared().failNextQueries(1); }, "Failed to get controller info", 0},
        {"secure element", [] { DriverSimulator::shared().failQueriesAfter(1); }, "Failed to get secure element info",
         0},
        {"booster", [] { DriverSimulator::shared().failQueriesAfter(2); }, "Failed to get booster info", 1},
    };
    // Without a booster in the scenario there would be no third read for the last row to fail.
    scenario.booster = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the record counts below belong to this row alone.
        kestros::nfc::NFMTXLogger::resetForTests();
        startManager();
        logs().clear();
        c.fault();
        Client& refused = connect();
        EXPECT_FALSE(secureElementsOf(refused)) << "a refused client is not answered";
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_TRUE(logs().contains("Hardware not available"));
        EXPECT_EQ(versionRecords().size(), c.versionRecordsPosted);
        EXPECT_FALSE(manager->didLoadHardware());
        EXPECT_FALSE(manager->secureElementWrapper());
        EXPECT_FALSE(DriverSimulator::shared().stackLoaded());

        // No restart in between: the retry comes from the connection itself.
        Client& next = connect();
        auto elements = secureElementsOf(next);
        ASSERT_TRUE(elements);
        ASSERT_EQ(elements->size(), 1u);
        EXPECT_EQ((*elements)[0]->sequenceCounter(), 0x21u);
        EXPECT_TRUE(manager->secureElementWrapper());
        // The successful load posts its own record, giving two for the booster row and one for the
        // others.
        EXPECT_EQ(versionRecords().size(), c.versionRecordsPosted + 1);
    }
}

// Two properties of one load: preferences changed after the daemon started are honoured, and a
// refused power registration is logged without turning the client away.
TEST_F(NFHardwareLoadingTest, TheLoadOpensWithTheCurrentFlagsAndGoesOnWithoutPowerEvents) {
    startManager();
    // Set after the daemon started: the load reads the flags again before its first open.
    kestros::prefs::UserDefaults domain(kestros::nfc::kNFPreferenceDomain);
    domain.setBool(true, "LogNCI");
    domain.synchronize();
    // Set before connecting, because the registration is made during the load.
    kestros::device::PowerController::shared().refuseNextRegistrationForTests();
    logs().clear();
    Client& client = connect();
    EXPECT_TRUE(logs().contains("Failed to register for power events"));
    EXPECT_TRUE(manager->didLoadHardware());
    EXPECT_TRUE(secureElementsOf(client)) << "the client is accepted all the same";
    const auto trace = DriverSimulator::shared().trace();
    const auto open =
        std::find_if(trace.begin(), trace.end(), [](const std::string& line) { return line.rfind("open ", 0) == 0; });
    // Guards the dereference below, which reads the flags of the first open in the trace.
    ASSERT_NE(open, trace.end());
    EXPECT_NE(open->find("flags=0x04"), std::string::npos) << *open;
}

// Follows the mode from a record read at load, through a change noticed in a command's answer, to
// an exit that must restore the routing of a session in progress.
TEST_F(NFHardwareLoadingTest, RestrictedModeInAndOut) {
    scenario.restrictedMode = true;
    startManager();
    Client& client = connect();
    // Without this registration the client would have no restricted-mode callbacks to record.
    client.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(3));
    drain();
    {
        auto elements = secureElementsOf(client);
        ASSERT_TRUE(elements && elements->size() == 1u);
        EXPECT_TRUE((*elements)[0]->restrictedMode());
    }

    // In: the secure element answers a command in restricted mode.
    scenario.rules[0] = rule(kSelectRegistry, {"66A5"});
    // Loaded under the running manager, so the secure element changes its behaviour while the
    // manager keeps its state.
    DriverSimulator::shared().load(scenario);
    DriverSimulator::shared().setRestrictedMode(true);
    auto wrapper = manager->secureElementWrapper();
    ASSERT_TRUE(wrapper);
    // The listing needs an open driver session. Its result is not looked at; the call is made so
    // that the registry selection meets the 66A5 answer.
    ASSERT_TRUE(manager->driverWrapper()->openSession());
    wrapper->getApplications(nullptr);
    manager->driverWrapper()->closeSession();
    drain();
    using Heard = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(client.callbacks->heard, (Heard{{"embedded", true}}));

    // Out, while a session holds the controller with its own routing.
    bool queued = false;
    client.proxy().call<&NFHardwareManagerInterface::queueContactlessUICCSession>(
        uint64_t(4), [&](std::optional<uint64_t> session, bool, NFErrorOrNone error) {
            queued = session && !error;
        });
    drain();
    ASSERT_TRUE(queued);
    ASSERT_TRUE(manager->currentSession());
    const uint32_t initialMode = manager->currentSession()->initialRoutingMode();
    // A mode of zero would mean the session had no routing of its own, and the restoration checked
    // below would prove nothing.
    ASSERT_NE(initialMode, 0u);
    // Saved before the exit, as the table to be put back is the one in force at this point.
    const auto routedBefore = manager->routingTable();

    scenario.rules[0] = rule(kSelectRegistry, {"9000"});
    DriverSimulator::shared().load(scenario);
    DriverSimulator::shared().setRestrictedMode(false);
    const size_t listingsBefore = sent("80F24000");
    const size_t configurationsBefore = DriverSimulator::shared().configurations().size();
    // Called directly to stand for the exit event; the baselines above are taken first so that its
    // effects can be counted.
    manager->secureElementDidExitRestrictedMode();
    drain();

    auto configurations = DriverSimulator::shared().configurations();
    // The two entries are the switch-off and the restoration, in that order; a third would mean
    // needless routing changes.
    ASSERT_EQ(configurations.size(), configurationsBefore + 2);
    const auto off = configurations[configurationsBefore].table;
    const auto back = configurations[configurationsBefore + 1].table;
    // The OR is zero exactly when all three routes are off.
    EXPECT_EQ(off.embedded | off.uicc | off.host, 0) << "routing off first";
    EXPECT_EQ(back.embedded, routedBefore.embedded);
    EXPECT_EQ(back.uicc, routedBefore.uicc);
    EXPECT_EQ(back.host, routedBefore.host);
    EXPECT_EQ(sent("80F24000"), listingsBefore + 1) << "the application list is read again";
    EXPECT_EQ(client.callbacks->heard, (Heard{{"embedded", true}, {"embedded", false}}));
    auto elements = secureElementsOf(client);
    ASSERT_TRUE(elements && elements->size() == 1u);
    EXPECT_FALSE((*elements)[0]->restrictedMode()) << "the fresh record reached the wrapper's handle";
}

// A refresh replaces the cached record after a successful read and leaves it alone otherwise, so
// clients keep getting an answer, if an older one.
TEST_F(NFHardwareLoadingTest, ARefreshKeepsTheOldRecordWhenTheReadFails) {
    startManager();
    Client& client = connect();
    // Asks through the client, so it shows what the manager hands out. On a missing answer it
    // gives 0, which matches neither 0x21 nor 0x30.
    auto counterSeen = [&] {
        auto elements = secureElementsOf(client);
        EXPECT_TRUE(elements && elements->size() == 1u);
        return elements && elements->size() == 1u ? (*elements)[0]->sequenceCounter() : 0u;
    };
    ASSERT_EQ(counterSeen(), 0x21u);
    scenario.secureElement.sequenceCounter = 0x30;
    // Changes the secure element alone; the manager goes on answering 0x21 until it reads again.
    DriverSimulator::shared().load(scenario);

    // Without a driver session the read fails: the old record stays.
    logs().clear();
    manager->refreshSecureElementInfo();
    drain();
    EXPECT_TRUE(logs().contains("Failed to get secure element info"));
    EXPECT_EQ(counterSeen(), 0x21u);

    // The same refresh now has a session to read through, which is the one difference from the
    // failed attempt.
    ASSERT_TRUE(manager->driverWrapper()->openSession());
    manager->refreshSecureElementInfo();
    drain();
    manager->driverWrapper()->closeSession();
    EXPECT_EQ(counterSeen(), 0x30u);
    // The wrapper's handle must show the new counter too, not just the list given to clients.
    EXPECT_EQ(manager->secureElementWrapper()->handle()->info()->sequenceCounter(), 0x30u);
}

}  // namespace
}  // namespace tapnard
