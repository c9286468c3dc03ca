#pragma once

// Writes the raw input reports of a crown optical sensor to a recording file: a header that
// describes the device, then one record per report with its arrival time.
//
//   file:   u8 version 0 | f64 start time (LE, seconds since 2001) | u32 header length N (LE) |
//           N bytes: binary property list {"ferrox": <the device's registry properties +
//           "Recording" = 1>} (an empty dictionary without a device) | records...
//   record: f64 time (BE) | u8 0 | u32 report length L (LE) | L report bytes
//
// A QuillonVesmoHIDDevice whose recorder is set hands it every input report (on its input run
// loop) before decoding it. The recording lock serialises the header, the records and the close,
// so a stop may come from another thread. The path is resolved under the device root.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

class QuillonVesmoHIDDevice;

class XTLRecorder {
public:
    // initWithPath:
    explicit XTLRecorder(std::string path);
    ~XTLRecorder();
    XTLRecorder(const XTLRecorder&) = delete;
    XTLRecorder& operator=(const XTLRecorder&) = delete;

    // Truncates the file and writes a new header (again on every call). A file that cannot be
    // created stops it silently; later records then go nowhere.
    void beginRecording();
    void stopRecording();
    // The header's binary property list.
    kestros::plist::Bytes devicesHeaderCreate();
    // One record of the report (the device and report id are not written).
    void recordDevice(QuillonVesmoHIDDevice* device, const uint8_t* inputReport, uint32_t reportID,
                      uint32_t reportLength);

    std::shared_ptr<QuillonVesmoHIDDevice> recordVesmo() const;
    void setRecordVesmo(const std::shared_ptr<QuillonVesmoHIDDevice>& device);

    const std::string& pathToFile() const { return pathToFile_; }
    // 0 before the first recording, -1 after a stop.
    int recordingFileDescriptor() const;
    int32_t recordingFullHeaderLength() const;

private:
    // Called with the recording lock held.
    void replaceDescriptor(int fd);

    const std::string pathToFile_;
    std::unique_ptr<kestros::dispatch::Semaphore> recordingLock_;
    mutable std::mutex m_;  // the fields below, for readers outside the recording lock
    int recordingFileDescriptor_ = 0;
    int32_t recordingFullHeaderLength_ = 0;
    std::weak_ptr<QuillonVesmoHIDDevice> recordVesmo_;
};

}  // namespace diagnostics
