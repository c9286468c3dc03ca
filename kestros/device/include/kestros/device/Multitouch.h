#pragma once

// The multitouch library: the touch controller behind the screen (which also serves press force
// and proximity sensing) as a device handle with numbered get-report and set-report calls, power
// control, its registry service and image callbacks. Every call answers a status, 0 on success.
//
// The controller is outside this system, so it is simulated (namespace simulator below): a table
// of report answers that tests and the device simulator set, with every write, power change,
// mode and parameter recorded. Without a table entry a get-report fails; the critical-error
// report (0x7F) starts as a word of 0 (no error). The simulation is reset with the singletons.
//
// The device's registry service is the first registry entry of class "QuillonMultitouchDevice"
// when the device is created (none when there is no such entry). Any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/device/Registry.h"

namespace kestros::device::multitouch {

inline constexpr char kMultitouchDeviceClass[] = "QuillonMultitouchDevice";

// Statuses the simulation answers.
inline constexpr int32_t kMultitouchSuccess = 0;
inline constexpr int32_t kMultitouchErrorNotFound = static_cast<int32_t>(0xE00002F0u);  // no such report
inline constexpr int32_t kMultitouchErrorNoSpace = static_cast<int32_t>(0xE00002C2u);   // buffer too small
inline constexpr int32_t kMultitouchErrorNotReady = static_cast<int32_t>(0xE00002D8u);  // not started

// An image frame as the controller streams it; the callback runs on the thread that delivers it.
using ImageCallback = void (*)(const uint8_t* image, size_t length, int32_t imageType, void* context);

class Device;
using DevicePtr = std::shared_ptr<Device>;

class Device : public std::enable_shared_from_this<Device> {
public:
    // The default device; none when the simulated controller is absent.
    static DevicePtr createDefault();
    ~Device();

    int32_t start(uint32_t options);
    bool isStarted() const;
    uint32_t startOptions() const;
    RegistryEntryPtr registryService() const { return service_; }
    uint32_t firmwareVersion() const;

    // Copies the report's answer into buffer (at most capacity bytes) and its length into *length.
    int32_t getReport(uint8_t reportId, uint8_t* buffer, size_t capacity, size_t* length);
    int32_t setReport(uint8_t reportId, const uint8_t* bytes, size_t length);
    int32_t powerState(bool* on);
    int32_t setPower(bool on);
    int32_t setInputDetectionMode(int32_t mode);
    int32_t setFirmwareParameter(uint32_t parameter, uint32_t value);
    int32_t registerImageCallback(ImageCallback callback, int32_t imageType, int32_t option, void* context = nullptr);
    int32_t unregisterImageCallback(ImageCallback callback);

private:
    Device(RegistryEntryPtr service) : service_(std::move(service)) {}
    const RegistryEntryPtr service_;
    mutable std::mutex m_;
    bool started_ = false;
    uint32_t options_ = 0;
};

namespace simulator {

// One write the controller received.
struct Write {
    uint8_t reportId;
    std::vector<uint8_t> bytes;
};
struct Registration {
    ImageCallback callback;
    int32_t imageType;
    int32_t option;
};

void setPresent(bool present);
void setStartStatus(int32_t status);
void setFirmwareVersion(uint32_t version);
// The answer to a get-report of that id; setReportAnswer(id, std::nullopt) removes it.
void setReportAnswer(uint8_t reportId, std::optional<std::vector<uint8_t>> bytes);
// A status every get-report (or set-report) of that id answers instead (0 clears it).
void setGetReportStatus(uint8_t reportId, int32_t status);
void setSetReportStatus(uint8_t reportId, int32_t status);
// A write to the first id also changes the answer of the second (the prox enable register reads
// back what was written; an indirect command's answer is in another report).
void setWriteEchoes(uint8_t writtenId, uint8_t answerId);
void setPowerStatus(int32_t status);
void setPowered(bool on);
bool powered();

std::vector<Write> writes();
// "off" / "on" per power call, in order.
std::vector<bool> powerChanges();
std::optional<int32_t> inputDetectionMode();
// Parameter and value per call, in order.
std::vector<std::pair<uint32_t, uint32_t>> firmwareParameters();
std::vector<Registration> imageRegistrations();
// Devices created so far (alive or not).
int devicesCreated();
// Streams one frame to every registered callback of the type (on the calling thread).
void deliverImage(int32_t imageType, const std::vector<uint8_t>& image);

void reset();

}  // namespace simulator

}  // namespace kestros::device::multitouch
