// The touch controller's driver against the simulated multitouch controller: the critical-error
// word and its messages, the report bytes it writes (system wake, indirect commands, image mode,
// proximity), the Doppler answers, the registry cache and the device's creation failures.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "PeltoDiagnostics/Drivers/ZRBPomvel.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/Multitouch.h"
#include "kestros/device/Registry.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using namespace diagnostics;
namespace sim = kestros::device::multitouch::simulator;
using Bytes = std::vector<uint8_t>;
using Messages = std::set<std::string>;

class PomvelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DALogCapture::install();
    }
    void TearDown() override {
        log->uninstall();
        DeviceTest::TearDown();
    }
    std::shared_ptr<ZRBPomvel> driver() {
        auto d = ZRBPomvel::init();
        EXPECT_TRUE(d);
        return d;
    }
    // The bytes of every write to the report, in order.
    static std::vector<Bytes> writesTo(uint8_t report) {
        std::vector<Bytes> out;
        for (const auto& w : sim::writes())
            if (w.reportId == report) out.push_back(w.bytes);
        return out;
    }
    double seconds() const { return kestros::time::monotonicNanoseconds() / 1e9; }

    std::shared_ptr<DALogCapture> log;
};

TEST_F(PomvelTest, TheCriticalErrorWordBecomesTheMessagesOfItsKnownBits) {
    const Messages all = {"EEPROM baseline invalid.",
                          "EEPROM calibration checksum error.",
                          "EEPROM calibration invalid.",
                          "EEPROM header invalid.",
                          "Host refclk not detected.",
                          "Unknown Error",
                          "EEPROM version unsupported.",
                          "KORDANE revert defaults.",
                          "Quass offset calibration missing.",
                          "Quass offset calibration checksum error.",
                          "Quass force calibration missing.",
                          "Quass force calibration checksum error.",
                          "Quass critical error.",
                          "Prox critical error."};
    struct Case {
        const char* name;
        Bytes report;
        std::optional<Messages> expected;
        uint64_t word;
        bool prox;
        const char* logged;
    };
    const Case cases[] = {
        {"baseline and prox", {0x04, 0x00, 0x08, 0x00}, Messages{"EEPROM baseline invalid.", "Prox critical error."},
         0x00080004, true, "Processing \"0x80004\" for pomvel critical errors."},
        {"no error", {0, 0, 0, 0}, Messages{}, 0, false, "Processing \"0x0\" for pomvel critical errors."},
        {"unknown bits only", {0x20, 0x10, 0x00, 0x00}, Messages{}, 0x1020, false, "Processing"},
        {"top bit is not sign-extended", {0x00, 0x00, 0x00, 0x80}, Messages{"Unknown Error"}, 0x80000000, false,
         "Found Pomvel critical error: Unknown Error"},
        {"every bit", {0xFF, 0xFF, 0xFF, 0xFF}, all, 0xFFFFFFFF, true, "Found Pomvel critical error: Prox critical error."},
        {"three bytes", {0x04, 0x00, 0x08}, std::nullopt, 0, true, "Unexpected number of bytes returned from MTReport"},
        {"empty answer", {}, std::nullopt, 0, true, "Unexpected number of bytes returned from MTReport"},
    };
    auto d = driver();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        sim::setReportAnswer(0x7F, c.report);
        uint64_t word = 0;
        EXPECT_EQ(d->criticalErrorSet(&word), c.expected);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(d->quassErrorDetected(), c.expected);
        EXPECT_TRUE(log->contains(c.logged));
        // An unreadable word counts as a detected error.
        EXPECT_EQ(d->proxErrorDetected(), c.prox);
        EXPECT_EQ(log->contains("Unable to read critical errors. Please check pomvel is powered on", kDALogError),
                  !c.expected.has_value());
    }
    // The word is read from a 4-byte buffer.
    sim::setReportAnswer(0x7F, Bytes{0x04, 0x00, 0x08, 0x00, 0x99, 0x99});
    EXPECT_EQ(d->quassErrorDetected(), (Messages{"EEPROM baseline invalid.", "Prox critical error."}));
    EXPECT_TRUE(d->didDopplerErrorOccur());
    EXPECT_TRUE(log->contains("Doppler error detected", kDALogError));

    log->clear();
    sim::setGetReportStatus(0x7F, 0x10);
    EXPECT_EQ(d->criticalErrorSet(nullptr), std::nullopt);
    EXPECT_TRUE(log->contains("Failed to get MT report with code: 16 (0x10)", kDALogError));
    EXPECT_TRUE(log->contains("getMTReport failed", kDALogError));
    EXPECT_FALSE(d->didDopplerErrorOccur());
    EXPECT_TRUE(log->contains("Unable to get MTReport 0x7f", kDALogError));
}

TEST_F(PomvelTest, TheBytesWrittenForEachCommand) {
    struct Case {
        const char* name;
        std::function<bool(ZRBPomvel&)> run;
        uint8_t report;
        Bytes written;
    };
    const Case cases[] = {
        {"wake in 10 s", [](ZRBPomvel& d) { return d.scheduleSystemWake(10); }, 0xF4, {0x40, 0x10, 0x27}},
        // 70000 ms kept to 16 bits is 4464.
        {"wake in 70 s", [](ZRBPomvel& d) { return d.scheduleSystemWake(70); }, 0xF4, {0x40, 0x70, 0x11}},
        // Only the lower 16 bits of the seconds count.
        {"wake in 65546 s", [](ZRBPomvel& d) { return d.scheduleSystemWake(65546); }, 0xF4, {0x40, 0x10, 0x27}},
        {"wake now", [](ZRBPomvel& d) { return d.scheduleSystemWake(0); }, 0xF4, {0x40, 0x00, 0x00}},
        {"gap image mode", [](ZRBPomvel& d) { return d.setQuassImageGapMode(); }, 0x3B, {0xA5}},
        {"capacitance image mode", [](ZRBPomvel& d) { return d.setQuassImageCapacitanceMode(); }, 0x3B, {0x00}},
        {"frame type low byte", [](ZRBPomvel& d) { return d._setQuassImageFrameType(0x1234); }, 0x3B, {0x34}},
        {"chip id command", [](ZRBPomvel& d) { return d.quassChipID().has_value(); }, 0x2C,
         {0x60, 0xB1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    auto d = driver();
    sim::setReportAnswer(0x2D, Bytes{0xAB, 0xCD, 0xEF});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::setReportAnswer(0x2D, Bytes{0xAB, 0xCD, 0xEF});
        EXPECT_TRUE(c.run(*d));
        EXPECT_EQ(writesTo(c.report), std::vector<Bytes>{c.written});
    }
    EXPECT_EQ(d->quassChipID(), (Bytes{0xAB, 0xCD}));
    sim::setGetReportStatus(0x2D, 1);
    EXPECT_EQ(d->quassChipID(), std::nullopt);

    sim::setSetReportStatus(0xF4, static_cast<int32_t>(0xE00002BC));
    EXPECT_FALSE(d->scheduleSystemWake(10));
    EXPECT_TRUE(log->contains("Failed to set MT report with code: -536870212 (0xe00002bc)", kDALogError));
}

TEST_F(PomvelTest, TheDopplerVariantFromFirmwareSiliconAndDataRegister) {
    auto d = driver();
    struct Firmware {
        uint32_t version;
        bool doppler;
        const char* logged;
    };
    for (const Firmware& f : {Firmware{0x3d5, true, " FW version 3d5"}, Firmware{0x345, false, " FW version 345"},
                              Firmware{0xd, true, " FW version d"}}) {
        sim::setFirmwareVersion(f.version);
        EXPECT_EQ(d->isDoppler(), f.doppler) << f.logged;
        EXPECT_TRUE(log->contains(f.logged, kDALogInfo));
    }

    const Bytes siliconCommand = {0x58, 0xC1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    struct Silicon {
        const char* name;
        Bytes answer;
        std::optional<std::string> version;
        std::optional<Bytes> errorCommand;
        const char* logged;
    };
    const Silicon cases[] = {
        {"A0", {0x10, 0x07}, "A0", Bytes{0x58, 0xC1, 0x01, 0x00, 0x00, 0x94, 0x00, 0x00}, "MTReportGet read 2 bytes"},
        {"TC", {0x00}, "TC", Bytes{0x58, 0xC1, 0x01, 0x00, 0x02, 0x80, 0x00, 0x00}, "MTReportGet read 1 bytes"},
        {"other", {0x22}, std::nullopt, std::nullopt, "Doppler register 0 first byte = 0x22"},
        {"empty", {}, std::nullopt, std::nullopt, "MTReportGet read 0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        log->clear();
        sim::setReportAnswer(0x2D, c.answer);
        EXPECT_EQ(d->getDopplerSiliconVersion(), c.version);
        EXPECT_TRUE(log->contains(c.logged));
        auto error = d->getDopplerError();
        std::vector<Bytes> expected = {siliconCommand, siliconCommand};
        if (c.errorCommand) {
            expected.push_back(*c.errorCommand);
            EXPECT_EQ(error, c.answer);
        } else {
            EXPECT_EQ(error, std::nullopt);
            if (!c.answer.empty()) {
                EXPECT_TRUE(log->contains("Invalid doppler silicon rev", kDALogError));
            }
        }
        EXPECT_EQ(writesTo(0x2C), expected);
    }

    sim::setSetReportStatus(0x2C, 3);
    EXPECT_EQ(d->getDopplerSiliconVersion(), std::nullopt);
    EXPECT_TRUE(log->contains("Unable to set MTReport 0x2c", kDALogError));

    // The reference signal events are the word at bytes 28-31 of a register longer than 32 bytes.
    Bytes data(33, 0);
    data[28] = 0x78, data[29] = 0x56, data[30] = 0x34, data[31] = 0x12;
    sim::setReportAnswer(0xC4, data);
    EXPECT_EQ(d->getDopplerReferenceSignalEvents(), 0x12345678u);
    data.resize(32);
    sim::setReportAnswer(0xC4, data);
    log->clear();
    EXPECT_EQ(d->getDopplerReferenceSignalEvents(), 0u);
    EXPECT_TRUE(log->contains("Doppler Data Dump Register invalid length", kDALogError));
    sim::setReportAnswer(0xC4, std::nullopt);
    EXPECT_EQ(d->getDopplerDataRegister(), std::nullopt);
    EXPECT_EQ(d->getDopplerReferenceSignalEvents(), 0u);
}

TEST_F(PomvelTest, ProximityStreamingSwitchesTheControllerAndEndsWithAPowerCycle) {
    auto d = driver();
    sim::setWriteEchoes(0xA9, 0xA9);
    sim::setReportAnswer(0xA9, Bytes{0});
    auto callback = +[](const uint8_t*, size_t, int32_t, void*) {};
    const int before = sim::devicesCreated();
    const double start = seconds();
    d->startStreaming(callback);

    // A new device, started with options 0; prox on and a second for it; the image type 254 with
    // option 2; detection mode 1; a second; parameter 172 on.
    EXPECT_EQ(sim::devicesCreated(), before + 1);
    EXPECT_EQ(d->pomvelDevice()->startOptions(), 0u);
    EXPECT_EQ(writesTo(0xA9), std::vector<Bytes>{{0x01}});
    ASSERT_EQ(sim::imageRegistrations().size(), 1u);
    EXPECT_EQ(sim::imageRegistrations()[0].imageType, 254);
    EXPECT_EQ(sim::imageRegistrations()[0].option, 2);
    EXPECT_EQ(sim::inputDetectionMode(), 1);
    EXPECT_EQ(sim::firmwareParameters(), (std::vector<std::pair<uint32_t, uint32_t>>{{172, 1}}));
    EXPECT_DOUBLE_EQ(seconds() - start, 2.0);
    EXPECT_TRUE(d->_isProxEnabled());
    EXPECT_TRUE(log->contains("Reading Prox enabled status 1 bytes value is 1", kDALogInfo));
    // Already on: nothing written, no wait.
    EXPECT_TRUE(d->_enableProx(true));
    EXPECT_EQ(writesTo(0xA9).size(), 1u);

    d->cleanupStreaming(callback);
    EXPECT_EQ(sim::firmwareParameters(), (std::vector<std::pair<uint32_t, uint32_t>>{{172, 1}, {172, 0}}));
    EXPECT_TRUE(sim::imageRegistrations().empty());
    EXPECT_EQ(writesTo(0xA9), (std::vector<Bytes>{{0x01}, {0x00}}));
    EXPECT_EQ(sim::powerChanges(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(log->contains("Power off status: 0", kDALogInfo));
    EXPECT_TRUE(log->contains("Power on status: 0", kDALogInfo));
    EXPECT_TRUE(sim::powered());
    EXPECT_DOUBLE_EQ(seconds() - start, 3.0);

    // Failures are logged and the start goes on.
    sim::reset();
    sim::setSetReportStatus(0xA9, 1);
    d->startStreaming(nullptr);
    EXPECT_TRUE(log->contains("Enabling prox failed", kDALogError));
    EXPECT_TRUE(log->contains("Registering for prox failed", kDALogError));
    EXPECT_EQ(sim::firmwareParameters(), (std::vector<std::pair<uint32_t, uint32_t>>{{172, 1}}));

    // A reset is a power cycle; failing statuses are logged.
    sim::reset();
    d->resetPomvel();
    EXPECT_EQ(sim::powerChanges(), (std::vector<bool>{false, true}));
    sim::setPowerStatus(7);
    d->resetPomvel();
    EXPECT_TRUE(log->contains("Power off : 7", kDALogInfo));
    EXPECT_TRUE(log->contains("Power on : 7", kDALogInfo));
    EXPECT_FALSE(d->isPomvelPowered());
}

TEST_F(PomvelTest, DeviceCreationAndTheRegistryCache) {
    sim::setPresent(false);
    EXPECT_FALSE(ZRBPomvel::init());
    EXPECT_TRUE(log->contains("Could not create default MTDevice.", kDALogError));
    sim::setPresent(true);
    sim::setStartStatus(5);
    EXPECT_FALSE(ZRBPomvel::init());
    EXPECT_TRUE(log->contains("Unable to start MTDevice with code: 5", kDALogError));
    sim::setStartStatus(0);

    // Without the registry service the cache keeps its values.
    auto& registry = kestros::device::Registry::shared();
    for (const auto& e : registry.matching("QuillonMultitouchDevice")) registry.removeEntry(e);
    auto bare = driver();
    EXPECT_EQ(bare->pomvelDevice()->startOptions(), 0x10000001u);
    EXPECT_FALSE(bare->_refreshPomvelProperties());
    EXPECT_EQ(bare->resetCount(), 0);
    EXPECT_TRUE(bare->bcdVersion().isNull());
    EXPECT_TRUE(log->contains("IORegistryEntryCreateCFProperties failure for QuillonMultitouchSPI.", kDALogError));

    auto entry = registry.addEntry(registry.root(), "multitouch", "QuillonMultitouchDevice",
                                   kestros::plist::Value::dictionary({{"Constructed Firmware Version", "12.4.1"},
                                                                      {"bcdVersion", int64_t(0x0124)},
                                                                      {"ResetCount", int64_t(3)}}));
    ASSERT_TRUE(entry.ok());
    auto d = driver();
    EXPECT_EQ(d->constructedFirmwareVersion().stringValue(), "12.4.1");
    EXPECT_EQ(d->bcdVersion().asInt64(), 0x0124);
    EXPECT_EQ(d->resetCount(), 3);
    // Each getter reads the registry again.
    registry.updateProperties(*entry, kestros::plist::Value::dictionary({{"ResetCount", int64_t(4)}}));
    EXPECT_EQ(d->resetCount(), 4);
    registry.removeEntry(*entry);
    EXPECT_EQ(d->resetCount(), 4);
}

// The force-touch component asks this driver on the running device: its answer over the simulated
// controller's critical-error report.
TEST_F(PomvelTest, TheForceTouchComponentReadsTheControllersCriticalErrorsThroughTheDriver) {
    using kestros::plist::Value;
    struct Case {
        const char* name;
        std::optional<Bytes> answer;
        bool present;
        int64_t status;
        std::optional<Value> errors;
    };
    const Case cases[] = {
        {"two known bits", Bytes{0x04, 0x00, 0x08, 0x00}, true, 900,
         Value::array({Value("EEPROM baseline invalid."), Value("Prox critical error.")})},
        {"no error", Bytes{0, 0, 0, 0}, true, 0, std::nullopt},
        // An unreadable word counts as a detected critical error, without texts.
        {"a short answer", Bytes{0, 0, 0}, true, 900, std::nullopt},
        {"no controller", Bytes{0, 0, 0, 0}, false, 900, std::nullopt},
    };
    DAForceTouchComponent::setCriticalErrorSource(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::setPresent(c.present);
        sim::setReportAnswer(0x7F, c.answer);
        log->clear();
        DAForceTouchComponent force;
        EXPECT_EQ(force.checkPresence(), c.status);
        if (c.errors) {
            EXPECT_EQ(force.data()["ForceTouchErrors"], *c.errors);
        } else {
            EXPECT_FALSE(force.data().contains("ForceTouchErrors"));
        }
        EXPECT_EQ(log->contains("ForceTouch presence test failed.\n", kDALogError), c.status != 0);
    }
}

}  // namespace
