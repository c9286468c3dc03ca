// Input and feature reports of the crown optical sensor: any bytes decode to a frame, a logged
// drop or a logged invalid type, never a read past the report; the records handed out match the
// report's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmoCallbackData.h"
#include "kestros/device/HIDDeviceManager.h"

namespace {

using namespace diagnostics;
namespace hid = kestros::device::hid;

// Points at the padded copy of the report being delivered, which is a local of
// LLVMFuzzerTestOneInput. It must be set before the delivery, because the callbacks below compare
// what they are handed with these bytes while that call is running.
const std::vector<uint8_t>* current = nullptr;

// Reads a little-endian word, so bytes 34 12 give 0x1234. Both at and at + 1 must lie inside the
// padded copy; the highest offset used here is 20 + 4 * 31 = 144.
uint16_t reportU16(size_t at) { return static_cast<uint16_t>((*current)[at] | ((*current)[at + 1] << 8)); }

// Splits the three header words back into bytes, lowest byte first, by shifting instead of copying
// memory, so the comparison does not depend on the byte order of the host.
void onImage(QuillonVesmoHIDDevice*, uint32_t h0, uint32_t h1, uint32_t h2, const uint8_t* record, void*) {
    uint8_t header[12];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(h0 >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(h1 >> (8 * i));
        header[8 + i] = static_cast<uint8_t>(h2 >> (8 * i));
    }
    if (std::memcmp(header, current->data(), 12) != 0) kestros::fuzz::fail("header words differ from the report");
    ZRBVesmoImageData data(std::span<const uint8_t>(header, 12), std::span<const uint8_t>(record, kVesmoImageRecordSize));
    // Word 0 of each block is the dark sample 3 of its row, word 8 the light sample 3.
    for (int row = 0; row < 4; ++row) {
        // Blocks are 32 bytes apart, starting at report byte 20. For row 3 the dark word is at 20
        // + 96 = 116 and the light one 16 bytes later, at 132.
        if (data.sample(0, row, 3) != reportU16(20 + 32 * row)) kestros::fuzz::fail("dark sample out of order");
        if (data.sample(1, row, 3) != reportU16(20 + 32 * row + 16)) kestros::fuzz::fail("light sample out of order");
    }
    (void)data.description();
    (void)data.darkChannels();
}

// An entry takes four bytes and its e-phase is the first two. The cast to int16_t matters: bytes
// FE FF have to compare as -2, not as 65534.
void onDebug(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, const uint8_t* record, void*) {
    ZRBVesmoDebugData data(std::span<const uint8_t>(current->data(), 12),
                           std::span<const uint8_t>(record, kVesmoDebugRecordSize));
    auto phases = data.ePhaseValues();
    for (size_t i = 0; i < 32; ++i)
        if (phases[i].asInt64() != static_cast<int16_t>(reportU16(20 + 4 * i))) kestros::fuzz::fail("e-phase differs");
}

// The low half of the third record word has to be report bytes 20 and 21; the mask drops the upper
// half, which belongs to another field.
void onAlgs(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t a2, uint32_t, void*) {
    if ((a2 & 0xFFFF) != reportU16(20)) kestros::fuzz::fail("count delta differs");
}

// Has nothing to compare, but being registered it makes the device go through its header callback
// as well.
void onHeader(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, void*) {}

// Input reports go through ref and device, and most of the feature getters through vesmo, which
// may be null.
struct Harness {
    hid::DevicePtr ref;
    std::shared_ptr<QuillonVesmoHIDDevice> device;
    std::shared_ptr<ZRBVesmo> vesmo;
};

// Built once, on the first input, and kept for the rest of the run. The temporary root comes
// before any other platform call, and the device is added before ZRBVesmo::create, which finds no
// sensor otherwise.
Harness& harness() {
    static Harness h = [] {
        kestros::fuzz::temporaryRoot();
        Harness made;
        made.ref = hid::simulator::addDevice(kestros::plist::Value::dictionary(
            {{hid::kDeviceUsagePageKey, kestros::plist::Value(kQuillonVesmoUsagePage)},
             {hid::kDeviceUsageKey, kestros::plist::Value(kQuillonVesmoUsage)}}));
        made.device = QuillonVesmoHIDDevice::create(made.ref);
        made.device->open();
        made.device->registerFrameheaderInputCallback(&onHeader, nullptr);
        made.device->registerImageInputCallback(&onImage, nullptr);
        made.device->registerDebugInputCallback(&onDebug, nullptr);
        made.device->registerAlgsInputCallback(&onAlgs, nullptr);
        made.vesmo = ZRBVesmo::create();
        return made;
    }();
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto& h = harness();
    // The platform cuts a report to the input buffer; pad the copy the checks read.
    std::vector<uint8_t> report(data, data + std::min(size, kVesmoReportBufferSize));
    // The checks read at fixed offsets, so a report of 3 bytes is widened with zeros to the full
    // buffer size first.
    std::vector<uint8_t> padded = report;
    padded.resize(kVesmoReportBufferSize, 0);
    current = &padded;
    // Clears what the previous input left in the device's buffer, so that bytes past a short
    // report are zero there just as in the padded copy.
    std::memset(h.device->report(), 0, kVesmoReportBufferSize);
    hid::simulator::deliverInputReportNow(h.ref, 0, report);

    // The same bytes as feature answers.
    std::vector<uint8_t> answer(data, data + std::min<size_t>(size, 600));
    for (uint8_t id : {kVesmoReportCriticalErrors, kVesmoReportDACManual, kVesmoReportChipID})
        hid::simulator::setFeatureAnswer(h.ref, id, answer);
    if (h.vesmo) {
        auto errors = h.vesmo->getCrititcalErrors();
        if (!errors || !errors->isDictionary() || errors->size() > 4) kestros::fuzz::fail("critical errors malformed");
        (void)h.vesmo->getDACManual();
    }
    auto name = h.device->savedNameForDevice();
    // A name is twelve identifier bytes written as two hex digits each, hence 24 characters.
    if (name && name->size() != 24) kestros::fuzz::fail("saved name not 24 characters");
    return 0;
}
