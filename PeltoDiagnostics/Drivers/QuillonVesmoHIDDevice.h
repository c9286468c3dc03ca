#pragma once

// The crown's optical rotation sensor as a vendor-defined HID device (usage page 0xFF0B, usage 1):
// found among the platform's HID devices, opened, its feature reports read and written, and its
// input reports decoded into four kinds of frame (frame header, algorithm, image, debug) that go
// to plain callback functions with a reference value of the caller's choosing.
//
// Input reports arrive on the run loop of the thread that first registered a callback, which must
// run; the decoder writes into this object's record buffers (allocated once) and hands out copies
// valid only during a callback. Feature calls may come from any thread.
//
// Every multi-byte field is little-endian and decoded byte by byte.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/HIDDeviceManager.h"
#include "kestros/device/Registry.h"

namespace diagnostics {

class XTLRecorder;

inline constexpr int32_t kQuillonVesmoUsagePage = 0xFF0B;
inline constexpr int32_t kQuillonVesmoUsage = 1;
inline constexpr const char* kQuillonVesmoSupportDomain = "com.quillon.QuillonVesmoSupport";
inline constexpr const char* kQuillonVesmoDefaultDeviceKey = "DefaultDevice";

inline constexpr size_t kVesmoHeaderSize = 12;
inline constexpr size_t kVesmoAlgsRecordSize = 16;
inline constexpr size_t kVesmoImageRecordSize = 136;
inline constexpr size_t kVesmoDebugRecordSize = 136;
inline constexpr size_t kVesmoReportBufferSize = 4096;
inline constexpr size_t kVesmoFeatureBufferSize = 512;

// Frame types (byte 0 of every input report).
inline constexpr uint8_t kVesmoFrameAlgs = 0x00;
inline constexpr uint8_t kVesmoFrameDebug = 0x40;
inline constexpr uint8_t kVesmoFrameImage = 0x80;
inline constexpr uint8_t kVesmoFrameImageAlt = 0x81;

// Feature report ids.
inline constexpr uint8_t kVesmoReportOperatingMode = 0x00;
inline constexpr uint8_t kVesmoReportDACSource = 0x10;
inline constexpr uint8_t kVesmoReportDACManual = 0x11;
inline constexpr uint8_t kVesmoReportAlgsReportAlways = 0x21;
inline constexpr uint8_t kVesmoReportDebugMode = 0x22;
inline constexpr uint8_t kVesmoReportCriticalErrors = 0xA0;
inline constexpr uint8_t kVesmoReportChipID = 0xD2;
inline constexpr uint8_t kVesmoReportFirmwareVersion = 0xF0;

// The saved name of a device that replays a recording.
inline constexpr const char* kVesmoRecordingSavedName = "FFFFFFFFFFFFFFFFFFFFFFFF";

using IOReturn = kestros::device::hid::IOReturn;

class QuillonVesmoHIDDevice : public std::enable_shared_from_this<QuillonVesmoHIDDevice> {
public:
    // The 12-byte frame header goes as three 32-bit words in memory order (little-endian).
    using FrameHeaderCallback = void (*)(QuillonVesmoHIDDevice* device, uint32_t header0, uint32_t header1,
                                         uint32_t header2, void* refcon);
    using AlgsCallback = void (*)(QuillonVesmoHIDDevice* device, uint32_t header0, uint32_t header1,
                                  uint32_t header2, uint32_t algs0, uint32_t algs1, uint32_t algs2, uint32_t algs3,
                                  void* refcon);
    // record points at a 136-byte copy valid only during the call.
    using RecordCallback = void (*)(QuillonVesmoHIDDevice* device, uint32_t header0, uint32_t header1,
                                    uint32_t header2, const uint8_t* record, void* refcon);

    // The sensors among the platform's HID devices, in the platform's order (possibly empty).
    static std::vector<std::shared_ptr<QuillonVesmoHIDDevice>> availableDevices();
    // Stores the device's saved name as "DefaultDevice" of "com.quillon.QuillonVesmoSupport"; NO
    // when it has none.
    static bool setDefaultDevice(const std::shared_ptr<QuillonVesmoHIDDevice>& device);
    // The stored default among the available devices (each is opened to read its name), or null.
    static std::shared_ptr<QuillonVesmoHIDDevice> getDefaultDevice();

    // initWithHIDDeviceRef:; null without a device.
    static std::shared_ptr<QuillonVesmoHIDDevice> create(const kestros::device::hid::DevicePtr& deviceRef);
    ~QuillonVesmoHIDDevice();
    QuillonVesmoHIDDevice(const QuillonVesmoHIDDevice&) = delete;
    QuillonVesmoHIDDevice& operator=(const QuillonVesmoHIDDevice&) = delete;

    const kestros::device::hid::DevicePtr& deviceRef() const { return deviceRef_; }
    const kestros::device::RegistryEntryPtr& service() const { return service_; }

    // A stable name of the physical sensor: 24 upper-case hex digits of the chip identifier, or
    // 24 "F" for the replay of a recording; none when the identifier cannot be read.
    std::optional<std::string> savedNameForDevice();

    bool open();
    bool close();
    bool isOpen() const;
    bool registeredForInput() const;

    void registerForInputCallbacks();
    void unregisterForInputCallbacks();
    void registerFrameheaderInputCallback(FrameHeaderCallback callback, void* refcon);
    void registerAlgsInputCallback(AlgsCallback callback, void* refcon);
    void registerImageInputCallback(RecordCallback callback, void* refcon);
    void registerDebugInputCallback(RecordCallback callback, void* refcon);
    // The argument is not compared: the slot is cleared.
    void unregisterFrameheaderInputCallback(FrameHeaderCallback callback);
    void unregisterAlgsInputCallback(AlgsCallback callback);
    void unregisterImageInputCallback(RecordCallback callback);
    void unregisterDebugInputCallback(RecordCallback callback);

    // Called for every input report; reads its fields from the input buffer (report()), whose
    // first reportLength bytes the platform filled. report is what a recorder gets.
    void parseInputReport(const uint8_t* report, uint32_t reportID, size_t reportLength);

    // Status 0 is success. *length: capacity in, bytes answered out.
    IOReturn getFeatureReport(uint8_t reportID, uint8_t* buffer, size_t* length);
    IOReturn setFeatureReport(uint8_t reportID, const uint8_t* buffer, size_t length);

    // On a failed read the out-value is left unchanged; bytes a successful answer lacks read as 0
    // (the two flags need theirs and are left unchanged without it).
    IOReturn getOperatingMode(int32_t* mode);
    IOReturn setOperatingMode(int32_t mode);
    IOReturn getDACSource(uint8_t* source);
    IOReturn setDACSource(uint8_t source);
    IOReturn getDACManual(uint16_t* value);
    IOReturn setDACManual(uint16_t value);
    IOReturn getAlgsReportAlways(bool* always);
    IOReturn setAlgsReportAlways(bool always);
    IOReturn getDebugMode(bool* on);
    IOReturn setDebugMode(bool on);
    IOReturn getDeviceChipID(uint8_t chipID[12]);
    IOReturn getDeviceFWVersions(uint16_t* version);

    // The 4096-byte input buffer the platform fills.
    uint8_t* report() { return report_.get(); }
    // The latest decoded header and records (plain getters; a setter exchanges the buffer and
    // returns the previous one, which must be at least as large).
    uint8_t* currentHeaderInput() { return header_.get(); }
    uint8_t* currentAlgsInput() { return algs_.get(); }
    uint8_t* currentImageInput() { return image_.get(); }
    uint8_t* currentDebugInput() { return debug_.get(); }
    std::unique_ptr<uint8_t[]> setCurrentHeaderInput(std::unique_ptr<uint8_t[]> buffer);
    std::unique_ptr<uint8_t[]> setCurrentAlgsInput(std::unique_ptr<uint8_t[]> buffer);
    std::unique_ptr<uint8_t[]> setCurrentImageInput(std::unique_ptr<uint8_t[]> buffer);
    std::unique_ptr<uint8_t[]> setCurrentDebugInput(std::unique_ptr<uint8_t[]> buffer);

    std::shared_ptr<XTLRecorder> recorder() const;
    void setRecorder(const std::shared_ptr<XTLRecorder>& recorder);
    // Free-form texts the driver itself does not use.
    std::string transport() const;
    void setTransport(std::string transport);
    std::string className() const;
    void setClassName(std::string className);

private:
    QuillonVesmoHIDDevice(kestros::device::hid::DevicePtr deviceRef, kestros::device::RegistryEntryPtr service);
    static void inputReportCallback(void* context, IOReturn result, void* sender,
                                    kestros::device::hid::ReportType type, uint32_t reportID, uint8_t* report,
                                    size_t reportLength);
    // Reads a feature report into a 512-byte buffer; the bytes answered in *answered.
    IOReturn readFeature(uint8_t reportID, std::array<uint8_t, kVesmoFeatureBufferSize>& buffer, size_t* answered);
    // The chip id read; *complete says whether the answer held all 12 bytes.
    IOReturn readChipID(uint8_t chipID[12], bool* complete);

    const kestros::device::hid::DevicePtr deviceRef_;
    const kestros::device::RegistryEntryPtr service_;
    std::unique_ptr<uint8_t[]> report_;
    std::unique_ptr<uint8_t[]> header_;
    std::unique_ptr<uint8_t[]> algs_;
    std::unique_ptr<uint8_t[]> image_;
    std::unique_ptr<uint8_t[]> debug_;

    // Guards the slots, the flags, the scheduled loop and the texts: registrations come from
    // other threads than the one the reports arrive on.
    mutable std::mutex m_;
    bool registeredForInput_ = false;
    std::atomic<bool> isOpen_{false};
    std::weak_ptr<kestros::runloop::RunLoop> inputLoop_;
    FrameHeaderCallback headerCallback_ = nullptr;
    void* headerRefcon_ = nullptr;
    AlgsCallback algsCallback_ = nullptr;
    void* algsRefcon_ = nullptr;
    RecordCallback imageCallback_ = nullptr;
    void* imageRefcon_ = nullptr;
    RecordCallback debugCallback_ = nullptr;
    void* debugRefcon_ = nullptr;
    std::weak_ptr<XTLRecorder> recorder_;
    std::string transport_;
    std::string className_;
};

}  // namespace diagnostics
