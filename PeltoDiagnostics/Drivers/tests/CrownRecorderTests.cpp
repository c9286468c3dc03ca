#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Drivers/XTLRecorder.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

namespace hid = kestros::device::hid;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;

constexpr const char* kRecordingPath = "/var/mobile/Library/Logs/Diagnostics/crown.recording";

class CrownRecorderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        std::filesystem::create_directories(kestros::root::path(kRecordingPath).parent_path());
    }
    // The manual clock at this absolute time (seconds since 2001).
    void setAbsoluteTime(double seconds) {
        clock().setWall(static_cast<int64_t>((seconds + static_cast<double>(kestros::time::kAbsoluteTimeEpoch)) * 1e9));
    }
    Bytes file() {
        std::ifstream in(kestros::root::path(kRecordingPath), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST_F(CrownRecorderTest, OneReportWithAnEmptyHeader) {
    setAbsoluteTime(2.0);
    XTLRecorder recorder(kRecordingPath);
    EXPECT_EQ(recorder.recordingFileDescriptor(), 0);
    recorder.beginRecording();
    Bytes report(148);
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i);
    recorder.recordDevice(nullptr, report.data(), 0, static_cast<uint32_t>(report.size()));
    recorder.stopRecording();
    EXPECT_EQ(recorder.recordingFileDescriptor(), -1);

    const Bytes empty = *kestros::plist::encodeBinary(Value::dictionary({}));
    const size_t n = empty.size();
    Bytes f = file();
    ASSERT_EQ(f.size(), 13 + n + 161);
    EXPECT_EQ(f[0], 0);
    // 2.0 little-endian at offset 1, big-endian at the start of the record.
    EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 9), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x40}));
    EXPECT_EQ(le32(f, 9), n);
    EXPECT_EQ(Bytes(f.begin() + 13, f.begin() + 13 + n), empty);
    const size_t r = 13 + n;
    EXPECT_EQ(recorder.recordingFullHeaderLength(), static_cast<int32_t>(r));
    EXPECT_EQ(Bytes(f.begin() + r, f.begin() + r + 8), (Bytes{0x40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f[r + 8], 0);
    EXPECT_EQ(le32(f, r + 9), 148u);
    EXPECT_EQ(Bytes(f.begin() + r + 13, f.end()), report);

    // After the stop, records go nowhere.
    recorder.recordDevice(nullptr, report.data(), 0, 148);
    EXPECT_EQ(file().size(), f.size());
}

TEST_F(CrownRecorderTest, HeaderDescribesTheRecordedDeviceAsARecording) {
    auto ref = hid::simulator::addDevice(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                            {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)},
                                                            {hid::kProductKey, Value("Crown Optical Sensor")}}));
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    auto recorder = std::make_shared<XTLRecorder>(kRecordingPath);
    recorder->setRecordVesmo(device);
    auto header = kestros::plist::decodeBinary(recorder->devicesHeaderCreate());
    ASSERT_TRUE(header);
    const Value* ferrox = header->get("ferrox");
    ASSERT_TRUE(ferrox);
    EXPECT_EQ(ferrox->getInt("Recording"), 1);
    EXPECT_EQ(ferrox->getString(hid::kProductKey), "Crown Optical Sensor");
    EXPECT_EQ(ferrox->getInt(hid::kDeviceUsagePageKey), kQuillonVesmoUsagePage);

    // A device replaying those properties is named as a recording.
    auto replay = QuillonVesmoHIDDevice::create(hid::simulator::addDevice(*ferrox));
    ASSERT_TRUE(replay && replay->open());
    EXPECT_EQ(replay->savedNameForDevice(), std::string(24, 'F'));
}

TEST_F(CrownRecorderTest, TheDeviceHandsEveryReportToItsRecorderFirst) {
    setAbsoluteTime(10.5);
    auto ref = hid::simulator::addDevice(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                            {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    auto device = QuillonVesmoHIDDevice::create(ref);
    ASSERT_TRUE(device && device->open());
    auto recorder = std::make_shared<XTLRecorder>(kRecordingPath);
    recorder->setRecordVesmo(device);
    device->setRecorder(recorder);
    device->registerFrameheaderInputCallback([](QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, void*) {}, nullptr);
    recorder->beginRecording();
    Bytes invalid(148, 0);
    invalid[0] = 0x82;  // recorded although it is not decoded
    ASSERT_TRUE(hid::simulator::deliverInputReportNow(ref, 0, invalid));
    Bytes shortOne{0x80, 1};
    ASSERT_TRUE(hid::simulator::deliverInputReportNow(ref, 0, shortOne));
    recorder->stopRecording();
    device->unregisterFrameheaderInputCallback(nullptr);

    Bytes f = file();
    const size_t h = static_cast<size_t>(recorder->recordingFullHeaderLength());
    ASSERT_EQ(f.size(), h + 13 + 148 + 13 + 2);
    EXPECT_EQ(le32(f, h + 9), 148u);
    EXPECT_EQ(f[h + 13], 0x82);
    EXPECT_EQ(le32(f, h + 13 + 148 + 9), 2u);
}

TEST_F(CrownRecorderTest, ASecondRecordingStartsTheFileAnew) {
    XTLRecorder recorder(kRecordingPath);
    recorder.beginRecording();
    Bytes report(100, 0xAB);
    recorder.recordDevice(nullptr, report.data(), 0, 100);
    recorder.recordDevice(nullptr, report.data(), 0, 100);
    const auto firstHeader = recorder.recordingFullHeaderLength();
    recorder.beginRecording();
    EXPECT_EQ(file().size(), static_cast<size_t>(firstHeader));
    recorder.recordDevice(nullptr, report.data(), 0, 100);
    recorder.stopRecording();
    EXPECT_EQ(file().size(), static_cast<size_t>(firstHeader) + 113);
}

TEST_F(CrownRecorderTest, AFileThatCannotBeCreatedStopsSilently) {
    XTLRecorder recorder("/no/such/folder/crown.recording");
    recorder.beginRecording();
    EXPECT_EQ(recorder.recordingFileDescriptor(), -1);
    Bytes report(10, 1);
    recorder.recordDevice(nullptr, report.data(), 0, 10);  // goes nowhere
    recorder.stopRecording();
    EXPECT_FALSE(std::filesystem::exists(kestros::root::path("/no/such/folder/crown.recording")));
}

}  // namespace
}  // namespace diagnostics
