/*
 * Answers the Device calls from a simulated multitouch controller that exists once per process.
 * The simulator functions set the answers, status codes and power state that devices see, and read
 * back what devices wrote. Reports, power and image callbacks belong to the controller, so all
 * devices share them, while the started flag and options belong to each device under its own
 * mutex. A singleton reset or simulator::reset puts the controller back to its defaults.
 */
#include "kestros/device/Multitouch.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "kestros/base/Singleton.h"

namespace kestros::device::multitouch {

namespace {

// The mutex guards all other fields. The initial values appear again in clear(), so a changed
// default has to be changed in both places.
struct Controller {
    std::mutex m;
    bool present = true;
    int32_t startStatus = 0;
    uint32_t firmwareVersion = 0x345;
    std::map<uint8_t, std::vector<uint8_t>> answers = {{0x7F, {0x00, 0x00, 0x00, 0x00}}};
    std::map<uint8_t, int32_t> getStatus, setStatus;
    std::map<uint8_t, uint8_t> echoes;
    int32_t powerStatus = 0;
    bool powered = true;
    std::vector<simulator::Write> writes;
    std::vector<bool> powerChanges;
    // Empty until a device sets a mode, which tells "never set" from a mode of 0.
    std::optional<int32_t> inputDetectionMode;
    std::vector<std::pair<uint32_t, uint32_t>> parameters;
    // The context is kept beside the public registration, so imageRegistrations() can hand out the
    // one without the other.
    struct Registered {
        simulator::Registration registration;
        void* context;
    };
    std::vector<Registered> registrations;
    int created = 0;

    // The caller must hold m. Clearing in place keeps the mutex and the address, which the reset
    // handler has captured.
    void clear() {
        present = true;
        startStatus = 0;
        firmwareVersion = 0x345;
        // A healthy controller: no critical error.
        answers = {{0x7F, {0x00, 0x00, 0x00, 0x00}}};
        getStatus.clear();
        setStatus.clear();
        echoes.clear();
        powerStatus = 0;
        powered = true;
        writes.clear();
        powerChanges.clear();
        inputDetectionMode.reset();
        parameters.clear();
        registrations.clear();
        created = 0;
    }
};

// The controller is allocated once and not freed, so the returned reference stays valid across
// resets.
Controller& controller() {
    static Controller* c = [] {
        auto* made = new Controller;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->clear();
        });
        return made;
    }();
    return *c;
}

}  // namespace

// Gives null when no controller is present. createList also comes through here, so a list adds one
// to the count however many devices it holds.
DevicePtr Device::createDefault() {
    auto& c = controller();
    {
        std::lock_guard l(c.m);
        if (!c.present) return nullptr;
        ++c.created;
    }
    return DevicePtr(new Device(Registry::shared().firstMatch(kMultitouchDeviceClass)));
}

Device::~Device() = default;

// The controller's lock is released before the device's own is taken, so the two are not nested. A
// failed start leaves the started flag and options unchanged.
int32_t Device::start(uint32_t options) {
    auto& c = controller();
    int32_t status;
    {
        std::lock_guard l(c.m);
        status = c.startStatus;
    }
    if (status != 0) return status;
    std::lock_guard l(m_);
    started_ = true;
    options_ = options;
    return 0;
}

bool Device::isStarted() const {
    std::lock_guard l(m_);
    return started_;
}

uint32_t Device::startOptions() const {
    std::lock_guard l(m_);
    return options_;
}

uint32_t Device::firmwareVersion() const {
    auto& c = controller();
    std::lock_guard l(c.m);
    return c.firmwareVersion;
}

// A null buffer is accepted only with a capacity of 0, which yields a length of 0. The length is
// written on success only, so callers must check the status first.
int32_t Device::getReport(uint8_t reportId, uint8_t* buffer, size_t capacity, size_t* length) {
    if (!length || (!buffer && capacity > 0)) return kMultitouchErrorNoSpace;
    auto& c = controller();
    std::lock_guard l(c.m);
    // A stored status of 0 means no forced error, and a forced error wins over a stored answer.
    if (auto s = c.getStatus.find(reportId); s != c.getStatus.end() && s->second != 0) return s->second;
    auto a = c.answers.find(reportId);
    if (a == c.answers.end()) return kMultitouchErrorNotFound;
    // The controller answers no more than the caller has room for.
    const size_t n = std::min(capacity, a->second.size());
    // With room for 2 bytes and an answer of 4, the first 2 are copied, the length is 2 and the
    // call still succeeds.
    if (n > 0) std::memcpy(buffer, a->second.data(), n);
    *length = n;
    return 0;
}

int32_t Device::setReport(uint8_t reportId, const uint8_t* bytes, size_t length) {
    if (!bytes && length > 0) return kMultitouchErrorNoSpace;
    auto& c = controller();
    std::lock_guard l(c.m);
    std::vector<uint8_t> written(bytes, bytes + length);
    // Recorded before the status check, so writes() also shows the refused ones.
    c.writes.push_back({reportId, written});
    if (auto s = c.setStatus.find(reportId); s != c.setStatus.end() && s->second != 0) return s->second;
    // With an echo from 0x10 to 0x11, writing {1, 2} to 0x10 makes a later getReport of 0x11
    // answer {1, 2}. Moving is fine here because the record above has its own copy.
    if (auto e = c.echoes.find(reportId); e != c.echoes.end()) c.answers[e->second] = std::move(written);
    return 0;
}

// The result pointer may be null, and is left untouched on an error.
int32_t Device::powerState(bool* on) {
    auto& c = controller();
    std::lock_guard l(c.m);
    if (c.powerStatus != 0) return c.powerStatus;
    if (on) *on = c.powered;
    return 0;
}

int32_t Device::setPower(bool on) {
    auto& c = controller();
    std::lock_guard l(c.m);
    // Requests are logged even when the status below refuses them; the power state then stays as
    // it was.
    c.powerChanges.push_back(on);
    if (c.powerStatus != 0) return c.powerStatus;
    c.powered = on;
    return 0;
}

int32_t Device::setInputDetectionMode(int32_t mode) {
    auto& c = controller();
    std::lock_guard l(c.m);
    c.inputDetectionMode = mode;
    return 0;
}

int32_t Device::setFirmwareParameter(uint32_t parameter, uint32_t value) {
    auto& c = controller();
    std::lock_guard l(c.m);
    c.parameters.emplace_back(parameter, value);
    return 0;
}

// Duplicates are kept: a callback registered twice is called twice for each matching image, and
// one unregister removes both entries.
int32_t Device::registerImageCallback(ImageCallback callback, int32_t imageType, int32_t option, void* context) {
    if (!callback) return kMultitouchErrorNotFound;
    auto& c = controller();
    std::lock_guard l(c.m);
    c.registrations.push_back({{callback, imageType, option}, context});
    return 0;
}

int32_t Device::unregisterImageCallback(ImageCallback callback) {
    auto& c = controller();
    std::lock_guard l(c.m);
    auto before = c.registrations.size();
    std::erase_if(c.registrations, [&](const Controller::Registered& r) { return r.registration.callback == callback; });
    return before == c.registrations.size() ? kMultitouchErrorNotFound : 0;
}

namespace simulator {

// Looked at only when devices are created, so existing ones go on working after it turns false.
void setPresent(bool present) {
    std::lock_guard l(controller().m);
    controller().present = present;
}
void setStartStatus(int32_t status) {
    std::lock_guard l(controller().m);
    controller().startStatus = status;
}
void setFirmwareVersion(uint32_t version) {
    std::lock_guard l(controller().m);
    controller().firmwareVersion = version;
}
// An empty optional removes the answer, and getReport then returns not found. An empty vector is
// still an answer, with a length of 0.
void setReportAnswer(uint8_t reportId, std::optional<std::vector<uint8_t>> bytes) {
    std::lock_guard l(controller().m);
    if (bytes)
        controller().answers[reportId] = std::move(*bytes);
    else
        controller().answers.erase(reportId);
}
void setGetReportStatus(uint8_t reportId, int32_t status) {
    std::lock_guard l(controller().m);
    controller().getStatus[reportId] = status;
}
void setSetReportStatus(uint8_t reportId, int32_t status) {
    std::lock_guard l(controller().m);
    controller().setStatus[reportId] = status;
}
void setWriteEchoes(uint8_t writtenId, uint8_t answerId) {
    std::lock_guard l(controller().m);
    controller().echoes[writtenId] = answerId;
}
void setPowerStatus(int32_t status) {
    std::lock_guard l(controller().m);
    controller().powerStatus = status;
}
// Unlike Device::setPower, this leaves no entry in powerChanges and ignores the forced power
// status.
void setPowered(bool on) {
    std::lock_guard l(controller().m);
    controller().powered = on;
}
bool powered() {
    std::lock_guard l(controller().m);
    return controller().powered;
}
std::vector<Write> writes() {
    std::lock_guard l(controller().m);
    return controller().writes;
}
std::vector<bool> powerChanges() {
    std::lock_guard l(controller().m);
    return controller().powerChanges;
}
std::optional<int32_t> inputDetectionMode() {
    std::lock_guard l(controller().m);
    return controller().inputDetectionMode;
}
std::vector<std::pair<uint32_t, uint32_t>> firmwareParameters() {
    std::lock_guard l(controller().m);
    return controller().parameters;
}
std::vector<Registration> imageRegistrations() {
    std::lock_guard l(controller().m);
    std::vector<Registration> out;
    for (const auto& r : controller().registrations) out.push_back(r.registration);
    return out;
}
int devicesCreated() {
    std::lock_guard l(controller().m);
    return controller().created;
}
// Callbacks run on a copy of the matching registrations with the lock released, so they can
// register or unregister. One removed meanwhile still gets this image, so its context must outlive
// the delivery.
void deliverImage(int32_t imageType, const std::vector<uint8_t>& image) {
    std::vector<Controller::Registered> targets;
    {
        std::lock_guard l(controller().m);
        for (const auto& r : controller().registrations)
            if (r.registration.imageType == imageType) targets.push_back(r);
    }
    for (const auto& r : targets) r.registration.callback(image.data(), image.size(), imageType, r.context);
}
void reset() {
    std::lock_guard l(controller().m);
    controller().clear();
}

}  // namespace simulator

}  // namespace kestros::device::multitouch
