// The simulated sensors' fixtures as the HID device manager and the accessory-element manager read
// them when they first open: any file declares at most the bounded number of devices, each with
// bounded answers, or none, and never crashes.
#include <filesystem>
#include <fstream>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/device/AccessoryElements.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/root/Root.h"

using namespace kestros;
namespace hid = kestros::device::hid;
namespace accessory = kestros::device::accessory;

namespace {

void writeFile(const char* devicePath, const uint8_t* data, size_t size) {
    auto path = root::path(devicePath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    writeFile(hid::kHIDDevicesFixturePath, data, size);
    writeFile(accessory::kAccessoryElementsFixturePath, data, size);

    auto manager = hid::Manager::create();
    manager->open();
    auto found = manager->copyDevices();
    if (found.size() > hid::kMaxFixtureDevices) fuzz::fail("more HID devices than the fixture bound");
    std::vector<uint8_t> buffer(hid::kMaxReportSize + 1);
    for (const auto& device : found) {
        device->open();
        for (uint32_t id : {0u, 0xA0u, 0xD2u}) {
            size_t length = buffer.size();
            if (device->getReport(hid::ReportType::Feature, id, buffer.data(), &length) == 0 &&
                length > hid::kMaxReportSize)
                fuzz::fail("a feature answer past the report bound");
        }
        // A streaming write queues nothing for a device no loop reads.
        const uint8_t mode[2] = {0x00, 0x06};
        device->setReport(hid::ReportType::Feature, 0, mode, sizeof mode);
    }
    manager->close();
    for (const auto& device : hid::simulator::devices()) hid::simulator::removeDevice(device);
    hid::simulator::reset();

    auto elements = accessory::ElementDeviceManager::create();
    elements->start();
    auto sensors = accessory::simulator::devices();
    if (sensors.size() > accessory::kMaxFixtureDevices) fuzz::fail("more accessory devices than the fixture bound");
    for (const auto& sensor : sensors) {
        std::vector<uint8_t> answer(accessory::kMaxFeatureReportSize);
        sensor->getFeatureReport(0xA0, answer);
        uint8_t value = 0;
        sensor->getScheduleIndex(&value);
        sensor->getDigipotSource(&value);
    }
    elements->stop();
    accessory::simulator::reset();
    return 0;
}
