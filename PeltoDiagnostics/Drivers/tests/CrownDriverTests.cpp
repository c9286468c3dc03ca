/*
 * Runs the crown sensor's HID device class, and the driver above it, against a simulated device.
 * Input reports are built byte by byte and handed to the simulator; the device decodes them and
 * calls C callbacks, or the driver queues handler operations. Feature reports are tested by
 * setting an answer or a status for a report id, calling a getter or setter, and looking at the
 * value, the recorded writes and the log. A sensor has to be added or declared before a device or
 * driver can be made. In the stream tests the input loop must run and the queues must drain before
 * a handler has seen a frame.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace hid = kestros::device::hid;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

// The defaults describe the sensor the driver looks for; passing another page or usage makes a
// device it has to ignore.
Value sensorProperties(int32_t page = kQuillonVesmoUsagePage, int32_t usage = kQuillonVesmoUsage) {
    return Value::dictionary({{hid::kDeviceUsagePageKey, Value(page)},
                              {hid::kDeviceUsageKey, Value(usage)},
                              {hid::kProductKey, Value("Crown Optical Sensor")},
                              {hid::kTransportKey, Value("SPI")}});
}

// A 148-byte input report with the given header fields.
Bytes report(uint8_t frameType, uint16_t frameNumber = 7, uint16_t payload = 136, uint16_t timestamp = 0x0304) {
    // 148 is 12 header bytes plus a record area of 136, which is also the default payload length.
    // Bytes from 12 on stay zero until a test fills them.
    Bytes r(148, 0);
    r[0] = frameType;
    // The 16-bit fields go low byte first, so frame number 0x0102 is stored as 02 01.
    r[1] = frameNumber & 0xFF;
    r[2] = frameNumber >> 8;
    r[3] = payload & 0xFF;
    r[4] = payload >> 8;
    r[5] = timestamp & 0xFF;
    r[6] = timestamp >> 8;
    r[7] = 1;     // button
    r[8] = 2;     // DAC source
    r[9] = 0x34;  // DAC value 0x1234
    r[10] = 0x12;
    r[11] = 9;  // calibration cookie
    return r;
}

// Overwrites two bytes, low byte first, and does not grow the vector, so at + 1 must already be
// inside it.
void putU16(Bytes& r, size_t at, uint16_t v) {
    r[at] = v & 0xFF;
    r[at + 1] = v >> 8;
}

// Base fixture for the tests on one thread. The log capture is installed after the base class is
// set up and taken out before the base class is torn down.
class CrownDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture = DALogCapture::install();
    }
    void TearDown() override {
        capture->uninstall();
        DeviceTest::TearDown();
    }

    // Adds a sensor that can be named. The answer starts with the report id, 0xD2, and the twelve
    // bytes after it are the identifier; other feature reports have no answer until a test sets
    // one.
    hid::DevicePtr addSensor() {
        auto d = hid::simulator::addDevice(sensorProperties());
        hid::simulator::setFeatureAnswer(d, kVesmoReportChipID,
                                         Bytes{0xD2, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x10, 0xFE, 0x7A});
        return d;
    }

    // Runs the test thread's loop (where input was registered) long enough for queued reports.
    void runInputLoop() { kestros::runloop::RunLoop::current()->runInMode(kestros::runloop::kDefaultMode, 0.05); }

    // Collects DALog messages with their level; the decode tests use it to look for dropped and
    // invalid frames.
    std::shared_ptr<DALogCapture> capture;
};

// --- Decoding -------------------------------------------------------------------------------

struct Captured {
    // Counts and contents the callbacks below note down. They reach it through the refcon pointer,
    // so it has to outlive their registration.
    int headers = 0;
    uint32_t headerWords[3] = {};
    int images = 0, algs = 0, debugs = 0;
    // Shared by the image and debug callbacks, so it holds the record that came last, whichever
    // kind it was.
    std::array<uint8_t, 136> record{};
    uint32_t algsWords[4] = {};
};

// The callbacks are plain functions and cannot capture anything; refcon carries the test's
// Captured instead.
void onHeader(QuillonVesmoHIDDevice*, uint32_t h0, uint32_t h1, uint32_t h2, void* refcon) {
    auto* c = static_cast<Captured*>(refcon);
    ++c->headers;
    c->headerWords[0] = h0;
    c->headerWords[1] = h1;
    c->headerWords[2] = h2;
}
// Copies the record during the callback, so the test does not depend on how long the pointer stays
// valid. The debug callback does the same with the same length.
void onImage(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, const uint8_t* record, void* refcon) {
    auto* c = static_cast<Captured*>(refcon);
    ++c->images;
    std::memcpy(c->record.data(), record, 136);
}
void onDebug(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, const uint8_t* record, void* refcon) {
    auto* c = static_cast<Captured*>(refcon);
    ++c->debugs;
    std::memcpy(c->record.data(), record, 136);
}
// An algorithm record comes as four words instead of a pointer; together they are its 16 bytes.
void onAlgs(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
            void* refcon) {
    auto* c = static_cast<Captured*>(refcon);
    ++c->algs;
    c->algsWords[0] = a0;
    c->algsWords[1] = a1;
    c->algsWords[2] = a2;
    c->algsWords[3] = a3;
}

// Tests the device class without the driver: all four callbacks are registered on one device, and
// reports are delivered directly, without a run loop or queues.
class CrownDecodeTest : public CrownDriverTest {
protected:
    void SetUp() override {
        CrownDriverTest::SetUp();
        ref = addSensor();
        device = QuillonVesmoHIDDevice::create(ref);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->open());
        // All four registrations share the address of seen, so a test that wants fresh counts must
        // assign to seen and not replace the object.
        device->registerFrameheaderInputCallback(&onHeader, &seen);
        device->registerImageInputCallback(&onImage, &seen);
        device->registerDebugInputCallback(&onDebug, &seen);
        device->registerAlgsInputCallback(&onAlgs, &seen);
    }
    // Unregisters with the same function pointers that were registered, and does so while seen
    // still exists, before the device is released and the base fixture goes.
    void TearDown() override {
        device->unregisterFrameheaderInputCallback(&onHeader);
        device->unregisterImageInputCallback(&onImage);
        device->unregisterDebugInputCallback(&onDebug);
        device->unregisterAlgsInputCallback(&onAlgs);
        device.reset();
        CrownDriverTest::TearDown();
    }
    // The callbacks have run by the time this returns, so a test can look at seen straight away.
    void deliver(const Bytes& r) { ASSERT_TRUE(hid::simulator::deliverInputReportNow(ref, 0, r)); }

    hid::DevicePtr ref;
    std::shared_ptr<QuillonVesmoHIDDevice> device;
    Captured seen;
};

// A block has 16 words, the first eight dark and the last eight light. Within each half, channels
// 0 to 7 come from words 6, 4, 2, 0, 1, 3, 5 and 7, so channel 3 is word 0.
TEST_F(CrownDecodeTest, ImageSamplesFollowTheSensorsElementOrder) {
    Bytes r = report(kVesmoFrameImage);
    // Each word holds its own index, so the arrays expected below show directly which word a
    // channel was taken from.
    for (uint16_t w = 0; w < 16; ++w) putU16(r, 20 + 2 * w, w);          // block 0: 0..15
    // Block 3 starts 3 * 32 = 96 bytes after block 0. Its values start at 100 so that a mix-up of
    // blocks would show.
    for (uint16_t w = 0; w < 16; ++w) putU16(r, 20 + 96 + 2 * w, 100 + w);  // block 3: 100..115
    r[12] = 0xA1, r[13] = 0xA2, r[14] = 0xA3, r[15] = 0xA4;
    r[16] = 0xEE;  // not used
    deliver(r);
    ASSERT_EQ(seen.images, 1);

    // The record object is made from the report's first 12 bytes and the record as the callback
    // received it, so this covers the device's copying and the channel order together.
    ZRBVesmoImageData data(Bytes(r.begin(), r.begin() + 12), seen.record);
    EXPECT_EQ(data.darkChannels()[0], Value::array({6, 4, 2, 0, 1, 3, 5, 7}));
    EXPECT_EQ(data.lightChannels()[0], Value::array({14, 12, 10, 8, 9, 11, 13, 15}));
    EXPECT_EQ(data.darkChannels()[3], Value::array({106, 104, 102, 100, 101, 103, 105, 107}));
    // Block 1 was left zero; any other value here would mean that rows run into each other.
    EXPECT_EQ(data.darkChannels()[1], Value::array({0, 0, 0, 0, 0, 0, 0, 0}));
    // Record bytes 0-3 from report 12-15; 4-7 stay zero.
    EXPECT_EQ(Bytes(seen.record.begin(), seen.record.begin() + 8), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0}));
    // The header callback ran too, once, in addition to the image callback.
    EXPECT_EQ(seen.headers, 1);
}

TEST_F(CrownDecodeTest, DecodesEachFrameTypeOrLogsAnInvalidOne) {
    struct Case {
        uint8_t type;
        int images, debugs, algs;
        const char* logged;
    };
    // Both 0x80 and 0x81 are images. The neighbours 0x82 and 0x7F must be refused, which shows
    // that the type is compared as a whole and not by its top bit; the log gives it in lower-case
    // hex.
    const Case cases[] = {
        {0x80, 1, 0, 0, nullptr}, {0x81, 1, 0, 0, nullptr},
        {0x40, 0, 1, 0, nullptr}, {0x00, 0, 0, 1, nullptr},
        {0x82, 0, 0, 0, "Vesmo driver returned invalid frame type: 82"},
        {0x7F, 0, 0, 0, "Vesmo driver returned invalid frame type: 7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        // Assigning in place keeps the address the callbacks hold. The log is cleared too, so a
        // message from the row before cannot satisfy this one.
        seen = Captured{};
        capture->clear();
        deliver(report(c.type));
        EXPECT_EQ(seen.headers, 1);  // the header callback sees every report
        EXPECT_EQ(seen.images, c.images);
        EXPECT_EQ(seen.debugs, c.debugs);
        EXPECT_EQ(seen.algs, c.algs);
        if (c.logged) EXPECT_TRUE(capture->contains(c.logged, kDALogError)) << c.logged;
        else EXPECT_FALSE(capture->contains("invalid frame type"));
    }
}

TEST_F(CrownDecodeTest, HeaderGoesAsThreeLittleEndianWords) {
    // Four different 16-bit values with unequal bytes, so that swapped bytes or swapped fields
    // change the result.
    deliver(report(0x80, 0x0102, 0x0304, 0x0506));
    // bytes 80 02 01 04 03 06 05 01 | 02 34 12 09
    EXPECT_EQ(seen.headerWords[0], 0x04010280u);
    // Fields cross the word boundaries: payload length 0x0304 leaves 04 at the top of word 0 and
    // 03 at the bottom of word 1.
    EXPECT_EQ(seen.headerWords[1], 0x01050603u);
    EXPECT_EQ(seen.headerWords[2], 0x09123402u);
    // The device's own buffer keeps the header in report order after the delivery, and the words
    // are another view of the same 12 bytes.
    EXPECT_EQ(std::memcmp(device->currentHeaderInput(), report(0x80, 0x0102, 0x0304, 0x0506).data(), 12), 0);

    // The header fields can be read with an empty record, because they come from the first 12
    // bytes alone.
    ZRBVesmoCallbackData data(Bytes(device->currentHeaderInput(), device->currentHeaderInput() + 12), Bytes{});
    EXPECT_EQ(data.frameType(), 0x80);
    EXPECT_EQ(data.frameNumber(), 0x0102);
    EXPECT_EQ(data.payloadLength(), 0x0304);
    EXPECT_EQ(data.timestamp(), 0x0506);
    EXPECT_EQ(data.buttonState(), 1);
    EXPECT_EQ(data.DACSource(), 2);
    EXPECT_EQ(data.DACValue(), 0x1234);
    EXPECT_EQ(data.calibrationCookie(), 9);
}

// The 16-byte record is put together from two pieces: report bytes 12 to 14 go to record bytes 0
// to 2, and report bytes 20 to 27 go to 8 to 15. Record bytes 3 to 7 are zero.
TEST_F(CrownDecodeTest, AlgorithmRecordTakesItsBytesFromTheReport) {
    Bytes r = report(kVesmoFrameAlgs);
    r[12] = 0x05;                                   // packet trigger
    r[13] = 0x00, r[14] = 0x04;                     // counts per revolution 1024
    // A filler that would show up in the record if the gap between the two pieces were copied.
    for (int i = 15; i < 20; ++i) r[i] = 0xCC;      // not taken
    // FE FF is 0xFFFE, which reads as -2 only if the field is taken as signed.
    r[20] = 0xFE, r[21] = 0xFF;                     // count delta -2
    r[22] = 0x01, r[23] = 0x01;                     // finger detect 257
    r[24] = 0x78, r[25] = 0x56, r[26] = 0x34, r[27] = 0x12;  // time delta
    deliver(r);
    ASSERT_EQ(seen.algs, 1);
    uint8_t record[16];
    // Unpacks the words low byte first. The third word is 0x0101FFFE here: count delta in the low
    // half, finger detect in the high half.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) record[4 * i + b] = static_cast<uint8_t>(seen.algsWords[i] >> (8 * b));
    EXPECT_EQ(Bytes(record, record + 16),
              (Bytes{0x05, 0x00, 0x04, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12}));
    ZRBVesmoAlgsData data(Bytes(r.begin(), r.begin() + 12), Bytes(record, record + 16));
    EXPECT_EQ(data.packetTrigger(), 5);
    EXPECT_EQ(data.countsPerRevolution(), 1024);
    EXPECT_EQ(data.countDelta(), -2);
    EXPECT_EQ(data.fingerDetect(), 257);
    EXPECT_EQ(data.timeDelta(), 0x12345678u);
}

// 32 entries of four bytes fill report bytes 20 to 147, which is exactly the end of a 148-byte
// report.
TEST_F(CrownDecodeTest, DebugEntriesAreCopiedInOrder) {
    Bytes r = report(kVesmoFrameDebug);
    for (int i = 0; i < 32; ++i) {
        // The cast wraps the negative value into 16 bits: entry 1 becomes 0xFFFF and has to come
        // back as -1.
        putU16(r, 20 + 4 * i, static_cast<uint16_t>(-i));  // e-phase -i
        r[22 + 4 * i] = static_cast<uint8_t>(i + 1);       // scan type
        // The fourth byte is not part of the scan type. If it were read along, entry 0 would give
        // 0x5A01 instead of 1.
        r[23 + 4 * i] = 0x5A;
    }
    deliver(r);
    ASSERT_EQ(seen.debugs, 1);
    // The entries begin at record byte 8, behind eight bytes that are zero in this report.
    EXPECT_EQ(Bytes(seen.record.begin(), seen.record.begin() + 8), Bytes(8, 0));
    ZRBVesmoDebugData data(Bytes(r.begin(), r.begin() + 12), seen.record);
    auto phases = data.ePhaseValues();
    auto scans = data.scanTypeValues();
    ASSERT_EQ(phases.size(), 32u);
    // The index goes into both expectations, so an entry that is skipped, repeated or moved fails
    // at its own position.
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(phases[i].asInt64(), -static_cast<int64_t>(i));
        EXPECT_EQ(scans[i].asInt64(), static_cast<int64_t>(i + 1));
    }
}

TEST_F(CrownDecodeTest, ShortReportsAreDroppedNotDecodedFromStaleBytes) {
    Bytes full = report(kVesmoFrameImage);
    for (uint16_t w = 0; w < 16; ++w) putU16(full, 20 + 2 * w, 0x7777);
    // Fills the device's buffer with a complete image first, so that there are old samples a later
    // short report could pick up.
    deliver(full);
    ASSERT_EQ(seen.images, 1);
    // A later image report of 20 bytes would read the earlier samples still in the buffer.
    Bytes shortReport = report(kVesmoFrameImage);
    // 20 bytes hold the complete header but not a single sample.
    shortReport.resize(20);
    deliver(shortReport);
    EXPECT_EQ(seen.images, 1);
    // The header is complete, so its callback still runs; the length of the record is checked
    // separately, after that.
    EXPECT_EQ(seen.headers, 2);
    EXPECT_TRUE(capture->contains("dropped a short image report", kDALogError));
    // Three bytes do not even hold the header, so the header count stays at 2 as well.
    deliver(Bytes{0x80, 1, 2});
    EXPECT_EQ(seen.headers, 2);
}

// --- Feature reports -------------------------------------------------------------------------

TEST_F(CrownDriverTest, FeatureWritesSendTheSensorsBytes) {
    // These calls go to the device class directly, so the statuses and bytes are the device's own
    // and not the driver's.
    auto ref = addSensor();
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    struct Case {
        std::function<IOReturn()> call;
        uint32_t id;
        Bytes sent;
    };
    // Byte 0 sent is the report id again, followed by the value, low byte first: 0x1234 goes out
    // as 34 12. Mind the two switches: true is sent as 0 for report 0x21 but as 1 for report 0x22.
    const Case cases[] = {
        {[&] { return device->setOperatingMode(6); }, 0x00, {0x00, 0x06}},
        {[&] { return device->setDACSource(3); }, 0x10, {0x10, 0x03}},
        {[&] { return device->setDACManual(0x1234); }, 0x11, {0x11, 0x34, 0x12}},
        {[&] { return device->setAlgsReportAlways(true); }, 0x21, {0x21, 0x00}},
        {[&] { return device->setAlgsReportAlways(false); }, 0x21, {0x21, 0x01}},
        {[&] { return device->setDebugMode(true); }, 0x22, {0x22, 0x01}},
        {[&] { return device->setDebugMode(false); }, 0x22, {0x22, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0);
        // The simulator keeps adding to this list, so the write just made is the last one.
        auto writes = hid::simulator::writes(ref);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().type, hid::ReportType::Feature);
        EXPECT_EQ(writes.back().reportID, c.id);
        EXPECT_EQ(writes.back().bytes, c.sent);
    }
}

TEST_F(CrownDriverTest, FeatureReadsTakeTheirValueFromTheZeroedAnswer) {
    auto ref = addSensor();
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    // Preset in the out-value before a read. It fits a uint8_t and none of the answers yields it,
    // so finding 77 afterwards means the getter did not write.
    constexpr int32_t kUnchanged = 77;
    struct Case {
        uint8_t id;
        std::optional<Bytes> answer;  // none: the read fails
        int64_t expected;             // kUnchanged: out-value untouched
    };
    // Turns a report id into the matching getter and returns its status with the value widened to
    // 64 bits, so one table can cover getters of different types.
    auto read = [&](uint8_t id) -> std::pair<IOReturn, int64_t> {
        switch (id) {
        case 0x00: {
            int32_t v = kUnchanged;
            auto s = device->getOperatingMode(&v);
            return {s, v};
        }
        case 0x10: {
            uint8_t v = kUnchanged;
            auto s = device->getDACSource(&v);
            return {s, v};
        }
        case 0x11: {
            uint16_t v = kUnchanged;
            auto s = device->getDACManual(&v);
            return {s, v};
        }
        case 0x21: {
            // A bool cannot hold 77, so it starts at the opposite of what the answer should give:
            // if it is still true, the getter left it alone. The debug mode case does the same
            // from false.
            bool v = true;
            auto s = device->getAlgsReportAlways(&v);
            return {s, v ? kUnchanged : 0};
        }
        case 0x22: {
            bool v = false;
            auto s = device->getDebugMode(&v);
            return {s, v ? 1 : kUnchanged};
        }
        default: {
            uint16_t v = kUnchanged;
            auto s = device->getDeviceFWVersions(&v);
            return {s, v};
        }
        }
    };
    // Missing bytes read as zero, so a one-byte answer gives 0 for the numbers. The two switches
    // differ: with one byte they return success and leave the out-value untouched.
    const Case cases[] = {
        {0x00, Bytes{0x00, 0xFE}, 0xFE},          // widened unsigned
        {0x10, Bytes{0x10, 0x02}, 2},
        {0x11, Bytes{0x11, 0x34, 0x12}, 0x1234},
        {0x11, Bytes{0x11, 0x34}, 0x0034},        // short: the missing byte reads as 0
        {0x10, Bytes{0x10}, 0},
        {0xF0, Bytes{0xF0, 0x05}, 0x0005},
        {0x21, Bytes{0x21, 0x01}, 0},             // byte 1 = 1 -> NO
        {0x21, Bytes{0x21}, kUnchanged},          // a single byte leaves it although the status is 0
        {0x22, Bytes{0x22, 0x01}, 1},
        {0x22, Bytes{0x22}, kUnchanged},
        {0xF0, Bytes{0xF0, 0x03, 0x02}, 0x0203},
        {0xF0, std::nullopt, kUnchanged},         // failure
        {0x00, std::nullopt, kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "report " << int(c.id));
        hid::simulator::setFeatureAnswer(ref, c.id, c.answer);
        // The device prints failed reads to standard output, so that is captured around the call;
        // the flush before collecting it brings in text still buffered.
        testing::internal::CaptureStdout();
        auto [status, value] = read(c.id);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.expected);
        if (c.answer) {
            EXPECT_EQ(status, 0);
        } else {
            // A missing answer comes back as not found, whose code 0xE00002F0 must be the whole of
            // the printed text.
            EXPECT_EQ(status, hid::kIOReturnNotFound);
            EXPECT_EQ(out, "Get Report Failure: 0xE00002F0\n");
        }
    }
    // Every read asked with the 512-byte buffer and the id in byte 0.
    EXPECT_FALSE(hid::simulator::reads(ref).empty());
}

TEST_F(CrownDriverTest, DriverGettersAndSettersLogTheirFailures) {
    auto ref = addSensor();
    // Only the operating mode gets an answer here. The other getters tested below find none, which
    // is how they are made to fail.
    hid::simulator::setFeatureAnswer(ref, 0x00, Bytes{0x00, 0x01});
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    EXPECT_EQ(vesmo->operatingMode(), 1u);
    EXPECT_TRUE(vesmo->setOperatingMode(6));
    EXPECT_TRUE(logs().contains("Set Vesmo operating mode: 6"));
    EXPECT_FALSE(logs().contains("Could not"));

    // Every wrapper against a refusing sensor: reads find no answer, writes are refused.
    hid::simulator::setFeatureAnswer(ref, 0x00, std::nullopt);
    // Writes to these four ids now fail with the general error, logged as e00002bc; reads without
    // an answer log e00002f0. The two codes tell a failed write from a failed read.
    for (uint8_t id : {0x00, 0x10, 0x11, 0x22}) hid::simulator::setSetReportStatus(ref, id, hid::kIOReturnError);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // On failure the getters return 0 or false, which are also valid values, so the logged text is
    // what tells a failure from a real zero.
    const Case cases[] = {
        {"get operating mode", [&] { EXPECT_EQ(vesmo->operatingMode(), 0u); }, "Could not get Vesmo operating mode: e00002f0"},
        {"set operating mode", [&] {
             EXPECT_FALSE(vesmo->setOperatingMode(1));
             EXPECT_TRUE(logs().contains("Set Vesmo operating mode: 1"));  // whatever the outcome
         }, "Could not set Vesmo operating mode: e00002bc"},
        {"get DAC source", [&] { EXPECT_EQ(vesmo->DACSource(), 0); }, "Could not get Vesmo DAC source: e00002f0"},
        {"set DAC source", [&] { EXPECT_FALSE(vesmo->setDACSource(2)); }, "Could not set Vesmo DAC source: e00002bc"},
        {"get DAC manual", [&] { EXPECT_EQ(vesmo->getDACManual(), 0); }, "Could not get Vesmo DAC manual value: e00002f0"},
        {"set DAC manual", [&] { EXPECT_FALSE(vesmo->setDACManual(5)); }, "Could not set Vesmo DAC manual value: e00002bc"},
        {"get debug mode", [&] { EXPECT_FALSE(vesmo->debugMode()); }, "Could not get Vesmo debug mode value: e00002f0"},
        {"set debug mode", [&] { EXPECT_FALSE(vesmo->setDebugMode(true)); }, "Could not set Vesmo debug mode value: e00002bc"},
        {"get firmware", [&] { EXPECT_EQ(vesmo->deviceFirmwareVersion(), 0); },
         "Could not get Vesmo device firmware version: e00002f0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the text must come from the call being tested and not from an
        // earlier one.
        logs().clear();
        testing::internal::CaptureStdout();
        c.call();
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        // The two lists run in parallel, so text and level have to match at the same index; the
        // right text at a lower level does not pass.
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        bool atErrorLevel = false;
        for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
            atErrorLevel = atErrorLevel || (messages[i] == c.text && priorities[i] == kestros::log::kErr);
        EXPECT_TRUE(atErrorLevel) << c.text;
    }
}

// The answer is the id, two one-byte fields at 1 and 2, and two four-byte counts at 3 and 7.
// Fields that are zero are left out of the dictionary.
TEST_F(CrownDriverTest, CriticalErrorsGiveTheNonZeroFields) {
    auto ref = addSensor();
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    struct Case {
        // Two different outcomes: an empty dictionary means the sensor reported no errors, and no
        // value at all means the report could not be read.
        std::optional<Bytes> answer;
        std::optional<Value> expected;
    };
    Bytes zeros(11, 0);
    zeros[0] = 0xA0;
    // In the second row bytes 3 to 6 are 02 01 00 00, which is 0x102, and bytes 7 to 10 are 00 00
    // 00 80, which is 0x80000000. The third row stops after byte 2, so both counts read as zero
    // and are left out.
    const Case cases[] = {
        {zeros, Value::dictionary({})},  // empty, not null
        {Bytes{0xA0, 1, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0x80},
         Value::dictionary({{"VesmoCalibrationInvalid", Value(uint8_t{1})},
                            {"VesmoSampleQueueOverrunCount", Value(uint32_t{0x102})},
                            {"VesmoDRCOverrunCount", Value(uint32_t{0x80000000u})}})},
        {Bytes{0xA0, 0, 3}, Value::dictionary({{"VesmoSystemDefaultsLoaded", Value(uint8_t{3})}})},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        hid::simulator::setFeatureAnswer(ref, 0xA0, c.answer);
        testing::internal::CaptureStdout();
        auto errors = vesmo->getCrititcalErrors();
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(errors, c.expected);
    }
    EXPECT_TRUE(logs().contains("get vesmo feature report failed!"));
    // 0x80000000 has to be logged as unsigned, 2147483648; as a signed number it would come out
    // negative.
    EXPECT_TRUE(logs().contains("Found Vesmo critical error: VesmoDRCOverrunCount 2147483648"));
    EXPECT_TRUE(logs().contains("Found Vesmo critical error: VesmoCalibrationInvalid"));
}

// --- Finding the device ----------------------------------------------------------------------

TEST_F(CrownDriverTest, FindsOnlyTheVendorSensor) {
    // With no device added, the search gives an empty list and the driver factory gives null.
    EXPECT_TRUE(QuillonVesmoHIDDevice::availableDevices().empty());
    EXPECT_FALSE(ZRBVesmo::create());  // no sensor: the driver is absent

    // Two devices with another usage page and usage. They are present and could be opened, so it
    // is the match that has to leave them out.
    hid::simulator::addDevice(sensorProperties(0x0D, 4));  // a digitizer
    hid::simulator::addDevice(sensorProperties(0xFF0B, 2));
    EXPECT_TRUE(QuillonVesmoHIDDevice::availableDevices().empty());

    auto ref = addSensor();
    auto found = QuillonVesmoHIDDevice::availableDevices();
    ASSERT_EQ(found.size(), 1u);
    // What is found must wrap the very device that was added, not an equal description of it.
    EXPECT_EQ(found[0]->deviceRef(), ref);
    EXPECT_EQ(found[0]->service(), ref->service());

    // Finding the sensor is not enough: if it cannot be opened, there is no driver. Once opening
    // works again, a new call succeeds.
    hid::simulator::setOpenStatus(ref, hid::kIOReturnError);
    EXPECT_FALSE(ZRBVesmo::create());
    hid::simulator::setOpenStatus(ref, 0);
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    EXPECT_TRUE(vesmo->vesmoAvailable());
    EXPECT_FALSE(QuillonVesmoHIDDevice::create(nullptr));
}

// Here the sensor comes from a property list below the root and not from addDevice, so the file
// must be written before the driver is created.
TEST_F(CrownDriverTest, TheRunningDeviceHasASensorOnlyWhenTheFixtureDeclaresOne) {
    auto path = kestros::root::path(hid::kHIDDevicesFixturePath);
    std::filesystem::create_directories(path.parent_path());
    // Feature answers are keyed by the report id in decimal: "210" is 0xD2, the chip identifier,
    // and "0" is the operating mode.
    Value fixture = Value::array({Value::dictionary(
        {{"properties", sensorProperties()},
         {"featureReports", Value::dictionary({{"210", Value::data(Bytes{0xD2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
                                               {"0", Value::data(Bytes{0x00, 0x01})}})}})});
    ASSERT_TRUE(kestros::plist::writeFile(path, fixture, kestros::plist::Format::Xml));
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    EXPECT_EQ(vesmo->operatingMode(), 1u);
    // Bytes 1 to 12 of the answer, with the id in front left out, as upper-case hex with two
    // digits each.
    EXPECT_EQ(vesmo->vesmoDevice()->savedNameForDevice(), "0102030405060708090A0B0C");

    // A broken fixture declares nothing.
    hid::simulator::reset();
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call looks at it.
    std::ofstream(path) << "not a property list";
    EXPECT_FALSE(ZRBVesmo::create());
}

// The default is kept in the preferences as the device's name, and looking it up means finding an
// available sensor with that same name.
TEST_F(CrownDriverTest, SavedNameAndDefaultDevice) {
    auto ref = addSensor();
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    EXPECT_EQ(device->savedNameForDevice(), "0123456789ABCDEF0010FE7A");
    ASSERT_TRUE(QuillonVesmoHIDDevice::setDefaultDevice(device));
    EXPECT_EQ(kestros::prefs::copyAppValue(kQuillonVesmoDefaultDeviceKey, kQuillonVesmoSupportDomain),
              Value("0123456789ABCDEF0010FE7A"));
    auto found = QuillonVesmoHIDDevice::getDefaultDevice();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->deviceRef(), ref);

    // A device whose chip identifier cannot be read has no name, so it is no default.
    auto second = hid::simulator::addDevice(sensorProperties());
    // This sensor was added without a chip identifier answer, so it opens normally but cannot be
    // named.
    auto unnamed = QuillonVesmoHIDDevice::create(second);
    ASSERT_TRUE(unnamed->open());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(unnamed->savedNameForDevice());
    EXPECT_FALSE(QuillonVesmoHIDDevice::setDefaultDevice(unnamed));
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error getting device chipID"), std::string::npos);

    // Another sensor stored as the default: no match.
    kestros::prefs::setAppValue(kQuillonVesmoDefaultDeviceKey, Value("FFFF00000000000000000000"), kQuillonVesmoSupportDomain);
    // The stored name now belongs to neither of the two sensors. The captured text is dropped,
    // since only the missing result counts here.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(QuillonVesmoHIDDevice::getDefaultDevice());
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
}

// Other reads take missing bytes as zero. The identifier must not, because a half-read one would
// give a name that looks valid but belongs to no sensor.
TEST_F(CrownDriverTest, AShortChipIDAnswerNamesNoDevice) {
    auto ref = addSensor();
    // The id and four of the twelve identifier bytes.
    hid::simulator::setFeatureAnswer(ref, kVesmoReportChipID, Bytes{0xD2, 0x01, 0x23, 0x45, 0x67});
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    testing::internal::CaptureStdout();
    EXPECT_EQ(device->savedNameForDevice(), std::nullopt);
    EXPECT_FALSE(QuillonVesmoHIDDevice::setDefaultDevice(device));
    std::fflush(stdout);
    // One message for the direct call and one for setDefaultDevice, which asks for the name
    // itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error getting device chipID\nError getting device chipID\n");
    // The failed call must not leave a value behind in the preferences.
    EXPECT_FALSE(kestros::prefs::copyAppValue(kQuillonVesmoDefaultDeviceKey, kQuillonVesmoSupportDomain));
}

TEST_F(CrownDriverTest, ARecordingsReplayIsNamedWithoutAnyFeatureRead) {
    Value props = sensorProperties();
    // Property list values are not changed in place: the properties are copied into a mutable
    // dictionary, the recording key is added, and the result is frozen again.
    kestros::plist::Dictionary d(props);
    d.set(hid::kRecordingKey, Value(1));
    auto ref = hid::simulator::addDevice(std::move(d).freeze());
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    // A recording gets a fixed name of 24 F characters, the same length as a real one. No feature
    // answer is set for it, so a name read from the device would be missing.
    EXPECT_EQ(device->savedNameForDevice(), std::string(24, 'F'));
    EXPECT_TRUE(hid::simulator::reads(ref).empty());
}

// --- Streams ---------------------------------------------------------------------------------

class CrownStreamTest : public CrownDriverTest {
protected:
    // The sensor is added first, because the driver looks for it while it is being created. The
    // two queues let a test see which queue a handler is tied to.
    void SetUp() override {
        CrownDriverTest::SetUp();
        ref = addSensor();
        vesmo = ZRBVesmo::create();
        ASSERT_TRUE(vesmo);
        q1 = kestros::dispatch::OperationQueue::create("crown-1");
        q2 = kestros::dispatch::OperationQueue::create("crown-2");
    }
    // Stopping comes first so that no new operations are queued, then the queues are drained, and
    // then the driver is released. The stops also run for streams a test has already stopped or
    // did not start.
    void TearDown() override {
        vesmo->stopVesmoImageUpdates();
        vesmo->stopVesmoDebugUpdates();
        vesmo->stopVesmoAlgsUpdates();
        drain();
        vesmo.reset();
        CrownDriverTest::TearDown();
    }
    // Takes a report the whole way: the simulator queues it, the input loop has it decoded, and
    // draining runs the handlers. It needs a started stream, because injecting fails when the
    // device is not scheduled.
    void inject(const Bytes& r) {
        ASSERT_TRUE(hid::simulator::injectInputReport(ref, 0, r));
        runInputLoop();
        drain();
    }

    hid::DevicePtr ref;
    std::shared_ptr<ZRBVesmo> vesmo;
    kestros::dispatch::OperationQueuePtr q1, q2;
};

TEST_F(CrownStreamTest, TwoHandlersOnTwoQueuesGetEveryFrameAndOneStopRemovesBoth) {
    // Filled by the handlers through references; inject drains the queues before it returns, so
    // the sizes can be checked right after it.
    std::vector<std::shared_ptr<ZRBVesmoImageData>> first, second;
    std::atomic<bool> errorSeen{false};
    vesmo->startVesmoImageUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoImageData>& d, const std::optional<DAError>& e) {
        errorSeen = errorSeen || e.has_value();
        first.push_back(d);
    });
    vesmo->startVesmoImageUpdatesToQueue(q2, [&](const std::shared_ptr<ZRBVesmoImageData>& d, const std::optional<DAError>& e) {
        errorSeen = errorSeen || e.has_value();
        second.push_back(d);
    });
    EXPECT_TRUE(vesmo->imageCallbackRegistered());
    // Two different handlers make two entries, even though they belong to the same stream.
    EXPECT_EQ(vesmo->_imageOperationQueueTable().size(), 2u);
    EXPECT_TRUE(hid::simulator::isScheduled(ref));

    inject(report(0x80, 1));
    inject(report(0x81, 2));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], second[0]);  // the same record to every handler
    EXPECT_EQ(first[1]->frameNumber(), 2);
    EXPECT_EQ(first[1]->frameType(), 0x81);
    EXPECT_FALSE(errorSeen);

    // Takes no handler: it ends the image stream for both of them together.
    vesmo->stopVesmoImageUpdates();
    EXPECT_FALSE(vesmo->imageCallbackRegistered());
    EXPECT_TRUE(vesmo->_imageOperationQueueTable().empty());
    EXPECT_FALSE(hid::simulator::isScheduled(ref));  // the last slot cleared
    // Injecting is refused now, so frame 3 does not even get as far as the decoder.
    EXPECT_FALSE(hid::simulator::injectInputReport(ref, 0, report(0x80, 3)));
    EXPECT_EQ(first.size(), 2u);
}

TEST_F(CrownStreamTest, SameHandlerAgainReplacesItsQueue) {
    int calls = 0;
    // Held in a shared pointer so that the same handler can be passed twice; starting again with
    // it updates its entry instead of adding one.
    auto handler = std::make_shared<const ZRBVesmoImageHandler>(
        [&](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) { ++calls; });
    vesmo->startVesmoImageUpdatesToQueue(q1, handler);
    vesmo->startVesmoImageUpdatesToQueue(q2, handler);
    auto table = vesmo->_imageOperationQueueTable();
    ASSERT_EQ(table.size(), 1u);
    // The second start wins: the entry now points to q2, and the frame below is handled once, not
    // once per queue.
    EXPECT_EQ(table[0].second, q2);
    inject(report(0x80));
    EXPECT_EQ(calls, 1);
}

// The three streams share one device and its schedule. Ending one must leave the device scheduled
// as long as another is still running.
TEST_F(CrownStreamTest, StoppingImagesKeepsDebugFramesComing) {
    int images = 0, debugs = 0, algs = 0;
    vesmo->startVesmoImageUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) { ++images; });
    vesmo->startVesmoDebugUpdatesToQueue(q2, [&](const std::shared_ptr<ZRBVesmoDebugData>& d, const std::optional<DAError>&) {
        ++debugs;
        EXPECT_EQ(d->summary().size(), 136u);
    });
    vesmo->startVesmoAlgsUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoAlgsData>& d, const std::optional<DAError>&) {
        ++algs;
        EXPECT_EQ(d->summary().size(), 16u);
    });
    // One frame of each kind, so every counter stands at 1 before the image stream is stopped.
    inject(report(0x80));
    inject(report(0x40));
    inject(report(0x00));
    vesmo->stopVesmoImageUpdates();
    EXPECT_TRUE(hid::simulator::isScheduled(ref));
    inject(report(0x80));
    inject(report(0x40));
    // The second image was not handled and the second debug frame was: 1 and 2.
    EXPECT_EQ(images, 1);
    EXPECT_EQ(debugs, 2);
    EXPECT_EQ(algs, 1);
}

TEST_F(CrownStreamTest, AStopDoesNotWithdrawOperationsAlreadyQueued) {
    int calls = 0;
    vesmo->startVesmoImageUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) { ++calls; });
    // Uses the simulator directly instead of inject, which would drain the queue and leave nothing
    // waiting when the stop comes.
    ASSERT_TRUE(hid::simulator::injectInputReport(ref, 0, report(0x80)));
    runInputLoop();  // decoded and queued, not yet run
    vesmo->stopVesmoImageUpdates();
    drain();
    // The stop ends the stream for later frames; the operation that was queued before it still
    // runs and calls the handler.
    EXPECT_EQ(calls, 1);
}

TEST_F(CrownStreamTest, ImageDescriptionShowsTheFramesRealHeader) {
    std::shared_ptr<ZRBVesmoImageData> got;
    vesmo->startVesmoImageUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoImageData>& d, const std::optional<DAError>&) { got = d; });
    // The description prints the header in decimal: 0x81 appears as 129, and 513 needs both bytes
    // of the frame number.
    Bytes r = report(0x81, 513, 136, 4242);
    for (uint16_t w = 0; w < 16; ++w) putU16(r, 20 + 2 * w, w);
    inject(r);
    ASSERT_TRUE(got);
    auto text = got->description();
    EXPECT_NE(text.find("[frameType, frameNumber, payloadLength, timestamp 129 513 136 4242]"), std::string::npos) << text;
    EXPECT_NE(text.find("[light (0: 14, 12, 10, 8, 9, 11, 13, 15) (1: 0, 0, 0, 0, 0, 0, 0, 0) "), std::string::npos) << text;
    EXPECT_NE(text.find("[dark (0: 6, 4, 2, 0, 1, 3, 5, 7) "), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("<ZRBVesmoImageData: ", 0), 0u) << text;
}

TEST_F(CrownStreamTest, AStopFromAnotherThreadUnschedulesFromTheLoopOfTheStart) {
    vesmo->startVesmoImageUpdatesToQueue(q1, [](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) {});
    ASSERT_TRUE(hid::simulator::isScheduled(ref));
    // Joined at once, so the stop is complete before the checks. The stopping thread has a run
    // loop of its own, but the device must leave the loop it was scheduled on at the start.
    std::thread([&] { vesmo->stopVesmoImageUpdates(); }).join();
    EXPECT_FALSE(hid::simulator::isScheduled(ref));
    EXPECT_FALSE(vesmo->vesmoDevice()->registeredForInput());
    EXPECT_FALSE(hid::simulator::injectInputReport(ref, 0, report(0x80)));

    // A new start schedules it once more, on this thread's loop, and frames arrive there.
    int calls = 0;
    // Shows that the stop from the other thread left the driver usable: scheduling happens again
    // and one frame gives one call.
    vesmo->startVesmoImageUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) { ++calls; });
    EXPECT_TRUE(hid::simulator::isScheduled(ref));
    inject(report(0x80));
    EXPECT_EQ(calls, 1);
}

TEST_F(CrownDriverTest, ADeviceReleasedWithCallbacksLeavesThePlatformNothingOfIt) {
    auto ref = addSensor();
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    Captured seen;
    device->registerImageInputCallback(&onImage, &seen);
    // Registering a callback was enough to install the platform's input callback and to schedule
    // the device.
    ASSERT_TRUE(hid::simulator::hasInputCallback(ref));
    ASSERT_TRUE(hid::simulator::isScheduled(ref));
    // Drops the last reference. The platform still knows the device ref, so whatever it held for
    // this object has to be taken back as the object is destroyed.
    device.reset();  // no unregistering first
    EXPECT_FALSE(hid::simulator::hasInputCallback(ref));
    EXPECT_FALSE(hid::simulator::isScheduled(ref));
    EXPECT_FALSE(hid::simulator::deliverInputReportNow(ref, 0, report(0x80)));
    EXPECT_EQ(seen.images, 0);
}

TEST_F(CrownStreamTest, ReleasingTheDriverClearsTheDevicesSlots) {
    vesmo->startVesmoImageUpdatesToQueue(q1, [](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) {});
    // Keeps the device alive past the driver. That way the cleared callback and the closed device
    // must be the work of the driver being released, not of the device being destroyed.
    auto device = vesmo->vesmoDevice();
    vesmo.reset();
    EXPECT_FALSE(hid::simulator::hasInputCallback(ref));
    EXPECT_FALSE(device->isOpen());
    // A report now reaches nothing.
    EXPECT_FALSE(hid::simulator::deliverInputReportNow(ref, 0, report(0x80)));
    // TearDown calls the stop methods through vesmo, so it must not be left null.
    vesmo = ZRBVesmo::create();
}

}  // namespace
}  // namespace diagnostics

namespace diagnostics {
namespace {

// Real worker threads: frames decoded on this thread while another thread starts and stops a
// second stream, handlers running on queue threads.
class CrownThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(CrownThreadedTest, StartsAndStopsOnAnotherThreadWhileFramesArrive) {
    auto ref = hid::simulator::addDevice(sensorProperties());
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    auto images = kestros::dispatch::OperationQueue::create("crown-images");
    auto debugs = kestros::dispatch::OperationQueue::create("crown-debug");
    // One operation at a time on the image queue; the counter is atomic all the same, since it is
    // written on a queue thread and read on this one.
    images->setMaxConcurrentOperationCount(1);
    std::atomic<int> imageCount{0};
    vesmo->startVesmoImageUpdatesToQueue(images, [&](const std::shared_ptr<ZRBVesmoImageData>&, const std::optional<DAError>&) {
        imageCount.fetch_add(1);
    });
    std::atomic<bool> done{false};
    // Starts and stops the debug stream without a pause, so the driver's tables and the device's
    // slots change while this thread is decoding frames.
    std::thread toggler([&] {
        while (!done.load()) {
            vesmo->startVesmoDebugUpdatesToQueue(debugs, [](const std::shared_ptr<ZRBVesmoDebugData>&, const std::optional<DAError>&) {});
            vesmo->stopVesmoDebugUpdates();
        }
    });
    const Bytes image = report(kVesmoFrameImage), debug = report(kVesmoFrameDebug);
    // Debug frames are mixed in so that the stream being switched is in use as well. How many of
    // them are handled depends on timing, so that number is not checked.
    for (int i = 0; i < 200; ++i) {
        hid::simulator::deliverInputReportNow(ref, 0, image);
        hid::simulator::deliverInputReportNow(ref, 0, debug);
    }
    done = true;
    // The thread uses vesmo and debugs by reference, so it has to end before either of them goes.
    toggler.join();
    // The handlers run on queue threads, so the count is final only once the queue is empty; the
    // time limit turns a hang into a failure.
    ASSERT_TRUE(images->waitUntilAllOperationsAreFinished(std::chrono::seconds(30)));
    ASSERT_TRUE(debugs->waitUntilAllOperationsAreFinished(std::chrono::seconds(30)));
    // Exactly 200: switching the debug stream on and off must neither lose an image frame nor
    // deliver one twice.
    EXPECT_EQ(imageCount.load(), 200);
    vesmo->stopVesmoImageUpdates();
}

}  // namespace
}  // namespace diagnostics
