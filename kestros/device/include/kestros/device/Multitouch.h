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
//
// Contacts: the devices of createList() stream one binary record per contact update to their
// registered contact callbacks, on the run loop their run-loop source was added to, while they
// run. The simulated surface takes its contacts from simulator::deliverContact (tests, and the
// contact injection service that `kestrosctl multitouch` talks to).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/device/Registry.h"
#include "kestros/runloop/Source.h"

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

// The contact record, as far as it is fixed: little-endian fields at these byte positions of a
// record of kContactRecordSize bytes.
inline constexpr size_t kContactRecordSize = 96;
inline constexpr size_t kContactStageOffset = 20;     // 32-bit integer
inline constexpr size_t kContactXOffset = 32;         // 32-bit float, 0 left to 1 right
inline constexpr size_t kContactYOffset = 36;         // 32-bit float, 0 bottom to 1 top
inline constexpr size_t kContactPressureOffset = 52;  // 32-bit float, the contact's force

struct Contact {
    int32_t stage = 0;
    float x = 0, y = 0;
    float pressure = 0;
    // Stages 1-4: the finger is down; any other value: the contact has ended.
    bool isTouching() const { return stage >= 1 && stage <= 4; }
    bool operator==(const Contact&) const = default;
};

// Reads the fields from a record, byte by byte; none when the record is too short to hold them or
// a position or the pressure is not a finite number.
std::optional<Contact> decodeContact(const uint8_t* record, size_t length);
// A record of kContactRecordSize bytes holding the contact (the other bytes 0).
std::vector<uint8_t> encodeContact(const Contact& contact);

// One contact update: the device, the contact's path index and identifier, the record (valid for
// the call only) and the registration's context value.
using ContactCallback = void (*)(Device* device, int32_t pathIndex, int32_t pathIdentifier, const uint8_t* record,
                                 size_t length, void* context);

// What the simulated surface is: its parser type and whether it is the built-in one.
struct DeviceTraits {
    int32_t parserType = 0x33;
    bool builtIn = true;
};

class Device : public std::enable_shared_from_this<Device> {
public:
    // The default device; none when the simulated controller is absent.
    static DevicePtr createDefault();
    // Every multitouch device, in the simulator's order (empty when the controller is absent).
    static std::vector<DevicePtr> createList();
    ~Device();

    int32_t parserType() const { return traits_.parserType; }
    bool isBuiltIn() const { return traits_.builtIn; }
    // Contact callbacks get every update while the device runs; a callback registered twice is
    // called once. Unregistering a callback that is not registered answers kMultitouchErrorNotFound.
    int32_t registerContactCallback(ContactCallback callback, void* context);
    int32_t unregisterContactCallback(ContactCallback callback);
    // The source that delivers the updates on the loop it is added to (one per device; the same
    // source on a second call). None once the device has stopped.
    runloop::SourcePtr createRunLoopSource();
    bool isRunning() const { return isStarted(); }
    int32_t stop();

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
    Device(RegistryEntryPtr service, DeviceTraits traits = {}) : service_(std::move(service)), traits_(traits) {}
    friend struct ContactPath;
    void performContacts();

    const RegistryEntryPtr service_;
    const DeviceTraits traits_;
    mutable std::mutex m_;
    bool started_ = false;
    uint32_t options_ = 0;
    struct ContactRegistration {
        ContactCallback callback;
        void* context;
    };
    std::vector<ContactRegistration> contactCallbacks_;
    runloop::SourcePtr contactSource_;
    struct PendingContact {
        int32_t pathIndex, pathIdentifier;
        std::vector<uint8_t> record;
    };
    std::vector<PendingContact> pendingContacts_;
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

// The devices createList answers (default: one built-in surface of parser type 0x33).
void setDeviceList(std::vector<DeviceTraits> devices);
// One contact update to every running device of a list that has a contact callback; it arrives
// on the loop of the device's run-loop source (the loop is woken). Any thread. Updates pile up
// while the loop does not run, at most kMaxPendingContacts per device (older ones are dropped,
// logged).
inline constexpr size_t kMaxPendingContacts = 1024;
void deliverContact(int32_t stage, float x, float y, float pressure, int32_t pathIdentifier = 1);
// A record as it is (malformed ones included), for tests of the readers.
void deliverRecord(std::vector<uint8_t> record, int32_t pathIdentifier = 1);

void reset();

}  // namespace simulator

}  // namespace kestros::device::multitouch
