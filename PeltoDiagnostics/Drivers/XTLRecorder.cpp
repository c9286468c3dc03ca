#include "PeltoDiagnostics/Drivers/XTLRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/Registry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

void putLE64(uint8_t* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putBE64(uint8_t* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}
void putLE32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Write errors are not checked: a recording is best effort.
void writeAll(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

XTLRecorder::XTLRecorder(std::string path)
    : pathToFile_(std::move(path)), recordingLock_(std::make_unique<kestros::dispatch::Semaphore>(1)) {}

XTLRecorder::~XTLRecorder() {
    std::lock_guard l(m_);
    if (recordingFileDescriptor_ > 0) ::close(recordingFileDescriptor_);
}

void XTLRecorder::beginRecording() {
    DALog(kDALogDebug, "beginRecording");
    if (!recordingLock_) {
        DALog(kDALogDebug, "We don't have a valid semaphore - Could not start recording");
        return;
    }
    const std::string path = kestros::root::path(pathToFile_).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        recordingLock_->wait();
        replaceDescriptor(-1);
        recordingLock_->signal();
        return;
    }
    DALog(kDALogDebug, "We have a valid file descriptor, writing header");
    ::fchmod(fd, 0644);
    DALog(kDALogDebug, "chmod succeeded");
    recordingLock_->wait();
    DALog(kDALogDebug, "decremented our recording semaphore");
    // The descriptor is published under the recording lock, so that no record lands before the
    // header.
    replaceDescriptor(fd);

    int32_t total = 0;
    const uint8_t version = 0;
    writeAll(fd, &version, 1);
    total += 1;
    DALog(kDALogDebug, "Successfully wrote to file - version number");

    const double start = kestros::time::absoluteTime();
    uint8_t startBytes[8];
    putLE64(startBytes, std::bit_cast<uint64_t>(start));
    writeAll(fd, startBytes, sizeof startBytes);
    total += 8;
    DALog(kDALogDebug, "Successfully wrote to file - timestamp");

    auto header = devicesHeaderCreate();
    uint8_t lengthBytes[4];
    putLE32(lengthBytes, static_cast<uint32_t>(header.size()));
    writeAll(fd, lengthBytes, sizeof lengthBytes);
    total += 4;
    DALog(kDALogDebug, "Successfully wrote to file - header length");
    writeAll(fd, header.data(), header.size());
    total += static_cast<int32_t>(header.size());
    DALog(kDALogDebug, "Successfully wrote to file - header");
    DALog(kDALogDebug, "Version: {} Timestamp: {} Header Length: {}", version, static_cast<int64_t>(start), header.size());

    struct stat st{};
    if (::fstat(fd, &st) == 0) total = static_cast<int32_t>(st.st_size);
    {
        std::lock_guard l(m_);
        recordingFullHeaderLength_ = total;
    }
    DALog(kDALogDebug, "Successfully got the header length");
    recordingLock_->signal();
    DALog(kDALogDebug, "Incremented semaphore");
}

void XTLRecorder::replaceDescriptor(int fd) {
    std::lock_guard l(m_);
    // A second recording replaces the first: its descriptor is closed, not leaked.
    if (recordingFileDescriptor_ > 0 && recordingFileDescriptor_ != fd) ::close(recordingFileDescriptor_);
    recordingFileDescriptor_ = fd;
    recordingFullHeaderLength_ = 0;
}

void XTLRecorder::stopRecording() {
    if (!recordingLock_) return;
    recordingLock_->wait();
    {
        std::lock_guard l(m_);
        if (recordingFileDescriptor_ > 0) ::close(recordingFileDescriptor_);
        recordingFileDescriptor_ = -1;
    }
    recordingLock_->signal();
}

kestros::plist::Bytes XTLRecorder::devicesHeaderCreate() {
    kestros::plist::Dictionary header;
    if (auto device = recordVesmo()) {
        DALog(kDALogDebug, "Getting Vesmo properties");
        Value properties = Value::dictionary({});
        if (device->service()) properties = kestros::device::Registry::shared().copyProperties(device->service());
        kestros::plist::Dictionary ferrox(properties);
        ferrox.set(kestros::device::hid::kRecordingKey, Value(int32_t{1}));
        header.set("ferrox", std::move(ferrox).freeze());
    }
    DALog(kDALogDebug, "Creating header data from dictionary");
    Value dictionary = std::move(header).freeze();
    auto data = kestros::plist::encodeBinary(dictionary);
    DALogLazy(kDALogDebug, [&] { return "Header: " + dictionary.description(); });
    return data ? std::move(*data) : kestros::plist::Bytes{};
}

void XTLRecorder::recordDevice(QuillonVesmoHIDDevice*, const uint8_t* inputReport, uint32_t, uint32_t reportLength) {
    if (!recordingLock_) return;
    recordingLock_->wait();
    const double now = kestros::time::absoluteTime();
    int fd;
    {
        std::lock_guard l(m_);
        fd = recordingFileDescriptor_;
    }
    if (fd > 0 && (inputReport || reportLength == 0)) {
        uint8_t head[13];
        putBE64(head, std::bit_cast<uint64_t>(now));
        head[8] = 0;
        putLE32(head + 9, reportLength);
        iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(inputReport), reportLength}};
        // One call per record, so a reader never sees a record's head without its bytes.
        ssize_t w = ::writev(fd, parts, reportLength ? 2 : 1);
        const size_t want = sizeof head + reportLength;
        if (w >= 0 && static_cast<size_t>(w) < want) {
            size_t done = static_cast<size_t>(w);
            if (done < sizeof head) {
                writeAll(fd, head + done, sizeof head - done);
                done = sizeof head;
            }
            writeAll(fd, inputReport + (done - sizeof head), want - done);
        }
    }
    recordingLock_->signal();
}

std::shared_ptr<QuillonVesmoHIDDevice> XTLRecorder::recordVesmo() const {
    std::lock_guard l(m_);
    return recordVesmo_.lock();
}

void XTLRecorder::setRecordVesmo(const std::shared_ptr<QuillonVesmoHIDDevice>& device) {
    std::lock_guard l(m_);
    recordVesmo_ = device;
}

int XTLRecorder::recordingFileDescriptor() const {
    std::lock_guard l(m_);
    return recordingFileDescriptor_;
}

int32_t XTLRecorder::recordingFullHeaderLength() const {
    std::lock_guard l(m_);
    return recordingFullHeaderLength_;
}

}  // namespace diagnostics
