/*
 * Finds a vendor-defined HID sensor, reads and writes its feature reports, and turns its input
 * reports into records handed to plain callbacks. Devices come out of create(), which allocates
 * the buffers once. Registering a callback schedules input on the current run loop, and clearing
 * the last of the four slots takes it off again. For each report the platform fills report_, and
 * parseInputReport copies the header, picks a layout by frame type, updates that record and calls
 * the matching slot. Feature getters share readFeature, which supplies a zero-filled buffer. One
 * non-recursive mutex guards the slots and texts, and it is released before a callback runs.
 */
#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "PeltoDiagnostics/Drivers/XTLRecorder.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/Mode.h"

namespace diagnostics {

namespace hid = kestros::device::hid;
using kestros::plist::Value;

namespace {

// The bytes of the input report a frame's decoding reads (header included).
constexpr size_t kImageReportBytes = 148;  // blocks at 20..147
constexpr size_t kDebugReportBytes = 148;  // entries at 20..147
constexpr size_t kAlgsReportBytes = 28;    // time delta at 24..27

// Image samples: word w of a half-row goes to element kImageElementOrder[w].
constexpr int kImageElementOrder[8] = {3, 4, 2, 5, 1, 6, 0, 7};

// Low byte first: the bytes 34 12 give 0x1234 on a host of either byte order.
inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift; without that, a top byte of 0x80 or
// more would be shifted into the sign bit of an int.
inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The trailing () zeroes the array, and a failed allocation gives a null pointer instead of an
// exception, which create() tests for.
std::unique_ptr<uint8_t[]> zeroed(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]()); }

}  // namespace

// Leaves the five buffers null. Only create() calls this, and it fills them before anyone else
// sees the object.
QuillonVesmoHIDDevice::QuillonVesmoHIDDevice(hid::DevicePtr deviceRef, kestros::device::RegistryEntryPtr service)
    : deviceRef_(std::move(deviceRef)), service_(std::move(service)) {}

QuillonVesmoHIDDevice::~QuillonVesmoHIDDevice() {
    // The platform keeps the context and the input buffer; neither may outlive this object.
    std::lock_guard l(m_);
    // When the loop has already gone there is nothing to unschedule from, but the callback still
    // has to be cleared, because the platform holds a raw pointer to this object.
    if (registeredForInput_) {
        if (auto loop = inputLoop_.lock()) deviceRef_->unscheduleFromRunLoop(loop, kestros::runloop::kDefaultMode);
        deviceRef_->registerInputReportCallback(nullptr, kVesmoReportBufferSize, nullptr, nullptr);
    }
}

// The constructor is private, so std::make_shared cannot reach it and the object is built with
// new. It is all or nothing: if one buffer cannot be allocated the whole device is dropped, which
// lets the decoder use the buffers without null checks.
std::shared_ptr<QuillonVesmoHIDDevice> QuillonVesmoHIDDevice::create(const hid::DevicePtr& deviceRef) {
    if (!deviceRef) return nullptr;
    std::shared_ptr<QuillonVesmoHIDDevice> device(new (std::nothrow) QuillonVesmoHIDDevice(deviceRef, deviceRef->service()));
    if (!device) return nullptr;
    device->header_ = zeroed(kVesmoHeaderSize);
    device->algs_ = zeroed(kVesmoAlgsRecordSize);
    device->image_ = zeroed(kVesmoImageRecordSize);
    device->debug_ = zeroed(kVesmoDebugRecordSize);
    device->report_ = zeroed(kVesmoReportBufferSize);
    if (!device->header_ || !device->algs_ || !device->image_ || !device->debug_ || !device->report_) return nullptr;
    return device;
}

// Matches on usage page and usage together. References for which create() gives null are left out,
// and the devices found are not opened here.
std::vector<std::shared_ptr<QuillonVesmoHIDDevice>> QuillonVesmoHIDDevice::availableDevices() {
    std::vector<std::shared_ptr<QuillonVesmoHIDDevice>> found;
    auto manager = hid::Manager::create();
    manager->setDeviceMatching(Value::dictionary({{hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                                                  {hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    manager->open(0);
    for (const auto& ref : manager->copyDevices())
        if (auto device = create(ref)) found.push_back(std::move(device));
    manager->close(0);
    return found;
}

// The name comes from savedNameForDevice(), which may have to query the sensor. This method does
// not open the device itself, and when no name can be read the stored default stays as it was.
bool QuillonVesmoHIDDevice::setDefaultDevice(const std::shared_ptr<QuillonVesmoHIDDevice>& device) {
    if (!device) return false;
    auto name = device->savedNameForDevice();
    if (!name) return false;
    kestros::prefs::setAppValue(kQuillonVesmoDefaultDeviceKey, Value(*name), kQuillonVesmoSupportDomain);
    kestros::prefs::appSynchronize(kQuillonVesmoSupportDomain);
    return true;
}

// Compares the stored string with each sensor's freshly read name and stops at the first match.
// Nothing closes the match, so a device opened here is handed back open.
std::shared_ptr<QuillonVesmoHIDDevice> QuillonVesmoHIDDevice::getDefaultDevice() {
    auto stored = kestros::prefs::copyAppValue(kQuillonVesmoDefaultDeviceKey, kQuillonVesmoSupportDomain);
    if (!stored || !stored->isString()) return nullptr;
    for (auto& device : availableDevices()) {
        // The result is not needed: a device that gives no name simply fails the comparison below.
        device->open();
        auto name = device->savedNameForDevice();
        if (name && *name == stored->stringValue()) return device;
    }
    return nullptr;
}

// A recording is recognised by a non-zero number under its property and gets a fixed name without
// any feature read. Otherwise the 12 identifier bytes become two hex digits each, so bytes
// beginning 0A FF give a name beginning "0AFF", 24 characters in all.
std::optional<std::string> QuillonVesmoHIDDevice::savedNameForDevice() {
    if (auto recording = deviceRef_->getProperty(hid::kRecordingKey);
        recording && recording->isNumber() && recording->asInt64() != 0)
        return std::string(kVesmoRecordingSavedName);
    uint8_t chipID[12] = {};
    bool complete = false;
    // A short answer would name the device after zeros: it counts as a failed read.
    if (readChipID(chipID, &complete) != 0 || !complete) {
        std::fputs("Error getting device chipID\n", stdout);
        return std::nullopt;
    }
    std::string name;
    name.reserve(24);
    for (uint8_t b : chipID) name += fmt::format("{:02X}", b);
    return name;
}

// Repeated calls are harmless: once the flag is set the platform is not asked again. A failed
// attempt leaves the flag false, so a later call tries anew.
bool QuillonVesmoHIDDevice::open() {
    if (!deviceRef_) return false;
    if (isOpen_.load()) return true;
    isOpen_ = deviceRef_->open(0) == hid::kIOReturnSuccess;
    return isOpen_.load();
}

// If the platform refuses to close, the flag stays true and open() goes on reporting the device as
// open. Input registration is not touched here.
bool QuillonVesmoHIDDevice::close() {
    if (!deviceRef_ || deviceRef_->close(0) != hid::kIOReturnSuccess) return false;
    isOpen_ = false;
    return true;
}

bool QuillonVesmoHIDDevice::isOpen() const { return isOpen_.load(); }

bool QuillonVesmoHIDDevice::registeredForInput() const {
    std::lock_guard l(m_);
    return registeredForInput_;
}

// The first caller decides the thread: input is scheduled on its run loop, and later calls from
// other threads return early without moving it.
void QuillonVesmoHIDDevice::registerForInputCallbacks() {
    std::lock_guard l(m_);
    if (registeredForInput_) return;
    auto loop = kestros::runloop::RunLoop::current();
    deviceRef_->scheduleWithRunLoop(loop, kestros::runloop::kDefaultMode);
    // The platform writes straight into report_ and gets this object as a raw context pointer that
    // does not keep it alive. That is why report_ has no setter, and why the destructor
    // deregisters.
    deviceRef_->registerInputReportCallback(report_.get(), kVesmoReportBufferSize, &inputReportCallback, this);
    // Held weakly, so that a registration does not extend the life of the run loop.
    inputLoop_ = loop;
    registeredForInput_ = true;
}

// Stops input only when all four slots are empty. With image and debug callbacks set, clearing the
// image one changes nothing here, and clearing the debug one then stops delivery. A direct call
// while a slot is in use does nothing.
void QuillonVesmoHIDDevice::unregisterForInputCallbacks() {
    std::lock_guard l(m_);
    if (headerCallback_ || algsCallback_ || imageCallback_ || debugCallback_) return;
    if (!registeredForInput_) return;
    // The loop it was scheduled on, which is the current thread's when the same thread stops.
    auto loop = inputLoop_.lock();
    if (!loop) loop = kestros::runloop::RunLoop::current();
    deviceRef_->unscheduleFromRunLoop(loop, kestros::runloop::kDefaultMode);
    deviceRef_->registerInputReportCallback(nullptr, kVesmoReportBufferSize, nullptr, nullptr);
    inputLoop_.reset();
    registeredForInput_ = false;
}

// Input is set up before the lock is taken, because registerForInputCallbacks() locks the same
// non-recursive mutex. Callback and refcon are then stored under one lock, so the decoder sees
// them as a matching pair. A second registration replaces the first. The other three register
// methods work the same way.
void QuillonVesmoHIDDevice::registerFrameheaderInputCallback(FrameHeaderCallback callback, void* refcon) {
    registerForInputCallbacks();
    std::lock_guard l(m_);
    headerCallback_ = callback;
    headerRefcon_ = refcon;
}

void QuillonVesmoHIDDevice::registerAlgsInputCallback(AlgsCallback callback, void* refcon) {
    registerForInputCallbacks();
    std::lock_guard l(m_);
    algsCallback_ = callback;
    algsRefcon_ = refcon;
}

void QuillonVesmoHIDDevice::registerImageInputCallback(RecordCallback callback, void* refcon) {
    registerForInputCallbacks();
    std::lock_guard l(m_);
    imageCallback_ = callback;
    imageRefcon_ = refcon;
}

void QuillonVesmoHIDDevice::registerDebugInputCallback(RecordCallback callback, void* refcon) {
    registerForInputCallbacks();
    std::lock_guard l(m_);
    debugCallback_ = callback;
    debugRefcon_ = refcon;
}

// The inner braces release the mutex before unregisterForInputCallbacks() locks it again; calling
// that inside the block would deadlock. The other unregister methods keep the same shape.
void QuillonVesmoHIDDevice::unregisterFrameheaderInputCallback(FrameHeaderCallback) {
    {
        std::lock_guard l(m_);
        headerCallback_ = nullptr;
        headerRefcon_ = nullptr;
    }
    unregisterForInputCallbacks();
}

void QuillonVesmoHIDDevice::unregisterAlgsInputCallback(AlgsCallback) {
    {
        std::lock_guard l(m_);
        algsCallback_ = nullptr;
        algsRefcon_ = nullptr;
    }
    unregisterForInputCallbacks();
}

void QuillonVesmoHIDDevice::unregisterImageInputCallback(RecordCallback) {
    {
        std::lock_guard l(m_);
        imageCallback_ = nullptr;
        imageRefcon_ = nullptr;
    }
    unregisterForInputCallbacks();
}

void QuillonVesmoHIDDevice::unregisterDebugInputCallback(RecordCallback) {
    {
        std::lock_guard l(m_);
        debugCallback_ = nullptr;
        debugRefcon_ = nullptr;
    }
    unregisterForInputCallbacks();
}

// Bridges the platform's plain function callback to the object passed as context at registration.
// The result, sender and report type are not used.
void QuillonVesmoHIDDevice::inputReportCallback(void* context, IOReturn, void*, hid::ReportType, uint32_t reportID,
                                                uint8_t* report, size_t reportLength) {
    if (!context) return;
    static_cast<QuillonVesmoHIDDevice*>(context)->parseInputReport(report, reportID, reportLength);
}

void QuillonVesmoHIDDevice::parseInputReport(const uint8_t* bytes, uint32_t reportID, size_t reportLength) {
    // Runs ahead of the length checks, so a recorder also gets reports that the decoder then
    // drops.
    if (auto recorder = this->recorder())
        recorder->recordDevice(this, bytes, reportID, static_cast<uint32_t>(reportLength));

    // A report shorter than what its frame's layout reads would decode whatever an earlier report
    // left in the buffer: such reports are dropped.
    const size_t length = std::min(reportLength, kVesmoReportBufferSize);
    if (length < kVesmoHeaderSize) {
        DALog(kDALogError, "Vesmo driver dropped a short input report ({} bytes)", reportLength);
        return;
    }
    const uint8_t* report = report_.get();
    uint8_t* header = header_.get();
    std::memcpy(header, report, kVesmoHeaderSize);

    FrameHeaderCallback headerCallback;
    AlgsCallback algsCallback;
    RecordCallback imageCallback, debugCallback;
    void *headerRefcon, *algsRefcon, *imageRefcon, *debugRefcon;
    {
        // The slots are copied under the lock and called after it is released, so a callback may
        // itself register or unregister without deadlocking. A slot changed after this point takes
        // effect with the next report.
        std::lock_guard l(m_);
        headerCallback = headerCallback_;
        headerRefcon = headerRefcon_;
        algsCallback = algsCallback_;
        algsRefcon = algsRefcon_;
        imageCallback = imageCallback_;
        imageRefcon = imageRefcon_;
        debugCallback = debugCallback_;
        debugRefcon = debugRefcon_;
    }
    // The frame type is byte 0 and therefore the low byte of h0: header bytes 80 01 00 00 give h0
    // = 0x00000180.
    const uint32_t h0 = readU32(header), h1 = readU32(header + 4), h2 = readU32(header + 8);
    // Goes out before the frame type and its length are checked, so header callbacks also hear of
    // frames that are dropped further down.
    if (headerCallback) headerCallback(this, h0, h1, h2, headerRefcon);
    const uint8_t frameType = header_.get()[0];

    switch (frameType) {
    case kVesmoFrameImage:
    case kVesmoFrameImageAlt: {
        // Returning before the record is touched keeps the last complete image in image_.
        if (length < kImageReportBytes) {
            DALog(kDALogError, "Vesmo driver dropped a short image report ({} bytes)", reportLength);
            return;
        }
        uint8_t* image = image_.get();
        // The record starts with report bytes 12..15. Its bytes 4..7 are not written here, and the
        // samples start at 8.
        std::memcpy(image, report + 12, 4);
        for (int row = 0; row < 4; ++row) {
            const uint8_t* block = report + 20 + 32 * row;
            uint8_t* out = image + 8 + 32 * row;
            // Each row holds 16 two-byte words, eight dark and then eight light, and each half is
            // reordered separately. For row 1, w = 9: half is 1 and the element is 4, so report
            // bytes 70..71 go to record bytes 64..65 (8 + 32 + 16 + 8).
            for (int w = 0; w < 16; ++w) {
                const int half = w / 8;  // 0 dark, 1 light
                const int element = kImageElementOrder[w % 8];
                uint8_t* dst = out + 16 * half + 2 * element;
                dst[0] = block[2 * w];
                dst[1] = block[2 * w + 1];
            }
        }
        if (imageCallback) {
            // The callback gets a stack copy, so its argument stays intact even if it edits or
            // exchanges the current image buffer.
            uint8_t copy[kVesmoImageRecordSize];
            std::memcpy(copy, image, sizeof copy);
            imageCallback(this, h0, h1, h2, copy, imageRefcon);
        }
        break;
    }
    case kVesmoFrameDebug: {
        if (length < kDebugReportBytes) {
            DALog(kDALogError, "Vesmo driver dropped a short debug report ({} bytes)", reportLength);
            return;
        }
        uint8_t* debug = debug_.get();
        // Moves 32 four-byte entries unchanged from report offset 20 to record offset 8, ending at
        // byte 135, the last of the record.
        for (int i = 0; i < 32; ++i) std::memcpy(debug + 8 + 4 * i, report + 20 + 4 * i, 4);
        if (debugCallback) {
            uint8_t copy[kVesmoDebugRecordSize];
            std::memcpy(copy, debug, sizeof copy);
            debugCallback(this, h0, h1, h2, copy, debugRefcon);
        }
        break;
    }
    case kVesmoFrameAlgs: {
        if (length < kAlgsReportBytes) {
            DALog(kDALogError, "Vesmo driver dropped a short algorithm report ({} bytes)", reportLength);
            return;
        }
        uint8_t* algs = algs_.get();
        // Only three bytes are taken, so byte 3 and bytes 4..7 of the record keep what the buffer
        // held, which is zero as allocated. Report bytes 10 20 30 then arrive as algs0 =
        // 0x00302010, with algs1 = 0.
        algs[0] = report[12];
        algs[1] = report[13];
        algs[2] = report[14];
        std::memcpy(algs + 8, report + 20, 8);
        // The record is passed as four words by value, so no copy is needed as for the image and
        // debug records.
        if (algsCallback)
            algsCallback(this, h0, h1, h2, readU32(algs), readU32(algs + 4), readU32(algs + 8), readU32(algs + 12),
                         algsRefcon);
        break;
    }
    default:
        // An unknown type leaves the image, debug and algorithm records as they were; only the
        // header has been updated.
        DALog(kDALogError, "Vesmo driver returned invalid frame type: {:x}", static_cast<unsigned>(frameType));
        return;
    }
}

// Failures are printed to stdout and the status is still returned, so callers need not report them
// again.
IOReturn QuillonVesmoHIDDevice::getFeatureReport(uint8_t reportID, uint8_t* buffer, size_t* length) {
    IOReturn status = deviceRef_->getReport(hid::ReportType::Feature, reportID, buffer, length);
    if (status != hid::kIOReturnSuccess) std::printf("Get Report Failure: 0x%X\n", static_cast<unsigned>(status));
    return status;
}

IOReturn QuillonVesmoHIDDevice::setFeatureReport(uint8_t reportID, const uint8_t* buffer, size_t length) {
    return deviceRef_->setReport(hid::ReportType::Feature, reportID, buffer, length);
}

IOReturn QuillonVesmoHIDDevice::readFeature(uint8_t reportID, std::array<uint8_t, kVesmoFeatureBufferSize>& buffer,
                                            size_t* answered) {
    // Callers pass an uninitialised array, so the fill is what makes bytes missing from a short
    // answer read as 0. It must come before the report id is put in byte 0.
    buffer.fill(0);
    buffer[0] = reportID;
    size_t length = buffer.size();
    IOReturn status = getFeatureReport(reportID, buffer.data(), &length);
    *answered = status == hid::kIOReturnSuccess ? length : 0;
    return status;
}

// The reads take their value from the zeroed buffer, so a short answer gives 0 rather than stale
// bytes; the two flags need their byte (report id + value) and stay as they were without it.
IOReturn QuillonVesmoHIDDevice::getOperatingMode(int32_t* mode) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportOperatingMode, buffer, &n);
    // Byte 0 holds the report id, so the value starts at byte 1 and the mode read is within
    // 0..255.
    if (status == 0 && mode) *mode = buffer[1];
    return status;
}

IOReturn QuillonVesmoHIDDevice::setOperatingMode(int32_t mode) {
    // Only the low 8 bits of the mode are sent: 257 would go out as 1.
    const uint8_t bytes[2] = {kVesmoReportOperatingMode, static_cast<uint8_t>(mode)};
    return setFeatureReport(kVesmoReportOperatingMode, bytes, sizeof bytes);
}

IOReturn QuillonVesmoHIDDevice::getDACSource(uint8_t* source) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportDACSource, buffer, &n);
    if (status == 0 && source) *source = buffer[1];
    return status;
}

IOReturn QuillonVesmoHIDDevice::setDACSource(uint8_t source) {
    const uint8_t bytes[2] = {kVesmoReportDACSource, source};
    return setFeatureReport(kVesmoReportDACSource, bytes, sizeof bytes);
}

IOReturn QuillonVesmoHIDDevice::getDACManual(uint16_t* value) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportDACManual, buffer, &n);
    // The value takes bytes 1 and 2, low byte first, the same order setDACManual() sends.
    if (status == 0 && value) *value = readU16(buffer.data() + 1);
    return status;
}

IOReturn QuillonVesmoHIDDevice::setDACManual(uint16_t value) {
    // The value 0x1234 is sent as 11 34 12: report id, low byte, high byte.
    const uint8_t bytes[3] = {kVesmoReportDACManual, static_cast<uint8_t>(value & 0xFF),
                              static_cast<uint8_t>(value >> 8)};
    return setFeatureReport(kVesmoReportDACManual, bytes, sizeof bytes);
}

IOReturn QuillonVesmoHIDDevice::getAlgsReportAlways(bool* always) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportAlgsReportAlways, buffer, &n);
    // The device's flag is inverted: 0 means always. The length check matters because a missing
    // byte reads as 0 and would otherwise be taken for true.
    if (status == 0 && n >= 2 && always) *always = buffer[1] == 0;
    return status;
}

IOReturn QuillonVesmoHIDDevice::setAlgsReportAlways(bool always) {
    // Inverted in the same way as in the getter: true is sent as 0 and false as 1.
    const uint8_t bytes[2] = {kVesmoReportAlgsReportAlways, static_cast<uint8_t>(always ? 0 : 1)};
    return setFeatureReport(kVesmoReportAlgsReportAlways, bytes, sizeof bytes);
}

IOReturn QuillonVesmoHIDDevice::getDebugMode(bool* on) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportDebugMode, buffer, &n);
    // Only the value 1 counts as on; 2, for instance, reads as off.
    if (status == 0 && n >= 2 && on) *on = buffer[1] == 1;
    return status;
}

IOReturn QuillonVesmoHIDDevice::setDebugMode(bool on) {
    const uint8_t bytes[2] = {kVesmoReportDebugMode, static_cast<uint8_t>(on ? 1 : 0)};
    return setFeatureReport(kVesmoReportDebugMode, bytes, sizeof bytes);
}

// Drops the completeness flag, so a short answer still returns success with zeros in the bytes it
// lacked. savedNameForDevice() uses readChipID() directly because it has to tell the two apart.
IOReturn QuillonVesmoHIDDevice::getDeviceChipID(uint8_t chipID[12]) {
    bool complete = false;
    return readChipID(chipID, &complete);
}

// A complete answer is 13 bytes, the report id plus 12 of identifier. With 9 answered, the last
// four identifier bytes are 0 and *complete is false. chipID may be null, but complete must point
// at a bool.
IOReturn QuillonVesmoHIDDevice::readChipID(uint8_t chipID[12], bool* complete) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportChipID, buffer, &n);
    *complete = status == 0 && n >= 13;
    if (status == 0 && chipID) std::memcpy(chipID, buffer.data() + 1, 12);
    return status;
}

IOReturn QuillonVesmoHIDDevice::getDeviceFWVersions(uint16_t* version) {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer;
    size_t n;
    IOReturn status = readFeature(kVesmoReportFirmwareVersion, buffer, &n);
    if (status == 0 && version) *version = readU16(buffer.data() + 1);
    return status;
}

// After the swap the parameter holds the old buffer, whose ownership passes to the caller. The
// next report is decoded straight into the new one, so it must not be null and needs at least 12
// bytes. The mutex is not taken here, so the exchange must not overlap with parseInputReport().
std::unique_ptr<uint8_t[]> QuillonVesmoHIDDevice::setCurrentHeaderInput(std::unique_ptr<uint8_t[]> buffer) {
    header_.swap(buffer);
    return buffer;
}
std::unique_ptr<uint8_t[]> QuillonVesmoHIDDevice::setCurrentAlgsInput(std::unique_ptr<uint8_t[]> buffer) {
    algs_.swap(buffer);
    return buffer;
}
// The replacement needs 136 bytes. Its bytes 4..7 are passed on to callbacks as they stand, since
// the decoder does not write them.
std::unique_ptr<uint8_t[]> QuillonVesmoHIDDevice::setCurrentImageInput(std::unique_ptr<uint8_t[]> buffer) {
    image_.swap(buffer);
    return buffer;
}
std::unique_ptr<uint8_t[]> QuillonVesmoHIDDevice::setCurrentDebugInput(std::unique_ptr<uint8_t[]> buffer) {
    debug_.swap(buffer);
    return buffer;
}

// The recorder is held weakly: the driver does not keep it alive, and this gives null once its
// last owner lets go. It takes the mutex, so it must not be called with the mutex already held.
std::shared_ptr<XTLRecorder> QuillonVesmoHIDDevice::recorder() const {
    std::lock_guard l(m_);
    return recorder_.lock();
}
void QuillonVesmoHIDDevice::setRecorder(const std::shared_ptr<XTLRecorder>& recorder) {
    std::lock_guard l(m_);
    recorder_ = recorder;
}
// Returns a copy made under the lock, so a later setTransport() on another thread cannot change
// the text the caller holds.
std::string QuillonVesmoHIDDevice::transport() const {
    std::lock_guard l(m_);
    return transport_;
}
void QuillonVesmoHIDDevice::setTransport(std::string transport) {
    std::lock_guard l(m_);
    transport_ = std::move(transport);
}
std::string QuillonVesmoHIDDevice::className() const {
    std::lock_guard l(m_);
    return className_;
}
void QuillonVesmoHIDDevice::setClassName(std::string className) {
    std::lock_guard l(m_);
    className_ = std::move(className);
}

}  // namespace diagnostics
