// The contact path of the multitouch library: the device list, contact callbacks, the run-loop
// source that delivers the updates, and the simulated surface's contacts.

#include <algorithm>
#include <bit>
#include <cmath>

#include "kestros/base/Singleton.h"
#include "kestros/device/Multitouch.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::device::multitouch {

namespace {

// Puts the word together from its lowest byte up, whatever the host's byte order or the pointer's
// alignment: 01 02 00 00 reads as 513.
uint32_t readWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void writeWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The mutex guards both vectors. The traits describe the devices that the next list will have, one
// by default.
struct Surface {
    std::mutex m;
    std::vector<DeviceTraits> traits = {DeviceTraits{}};
    // The devices of every list made, for the contacts to reach.
    std::vector<std::weak_ptr<Device>> listed;

    void clear() {
        traits = {DeviceTraits{}};
        listed.clear();
    }
};

Surface& surface() {
    static Surface* s = [] {
        auto* made = new Surface;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->clear();
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::optional<Contact> decodeContact(const uint8_t* record, size_t length) {
    // Only the end of the pressure field is checked, so longer records pass and their extra bytes
    // are ignored.
    if (!record || length < kContactPressureOffset + 4) return std::nullopt;
    Contact c;
    c.stage = static_cast<int32_t>(readWord(record + kContactStageOffset));
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0.
    c.x = std::bit_cast<float>(readWord(record + kContactXOffset));
    c.y = std::bit_cast<float>(readWord(record + kContactYOffset));
    c.pressure = std::bit_cast<float>(readWord(record + kContactPressureOffset));
    // One NaN or infinity rejects the whole record.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.pressure)) return std::nullopt;
    return c;
}

std::vector<uint8_t> encodeContact(const Contact& contact) {
    // Bytes outside the four fields stay zero. Values are not checked here, so a NaN can be
    // encoded but will not decode.
    std::vector<uint8_t> record(kContactRecordSize, 0);
    writeWord(record.data() + kContactStageOffset, static_cast<uint32_t>(contact.stage));
    writeWord(record.data() + kContactXOffset, std::bit_cast<uint32_t>(contact.x));
    writeWord(record.data() + kContactYOffset, std::bit_cast<uint32_t>(contact.y));
    writeWord(record.data() + kContactPressureOffset, std::bit_cast<uint32_t>(contact.pressure));
    return record;
}

// Reaches the private parts of a device for the simulated surface.
struct ContactPath {
    // Goes straight to the constructor, so devices made here are not counted by devicesCreated().
    static DevicePtr make(const DeviceTraits& traits) {
        return DevicePtr(new Device(Registry::shared().firstMatch(kMultitouchDeviceClass), traits));
    }
    static void queue(Device& d, int32_t pathIdentifier, const std::vector<uint8_t>& record) {
        runloop::SourcePtr source;
        {
            std::lock_guard l(d.m_);
            // Updates for a device that is stopped, or has no callback or no run-loop source, are
            // discarded and not kept for later.
            if (!d.started_ || d.contactCallbacks_.empty() || !d.contactSource_) return;
            // At the limit the oldest update makes room for the new one, so the queue never grows
            // past it.
            if (d.pendingContacts_.size() >= simulator::kMaxPendingContacts) {
                d.pendingContacts_.erase(d.pendingContacts_.begin());
                KESTROS_LOG(log::kNotice, "Multitouch: dropping the oldest contact update, {} are waiting",
                            simulator::kMaxPendingContacts);
            }
            d.pendingContacts_.push_back({0, pathIdentifier, record});
            source = d.contactSource_;
        }
        // Signalled after the device's lock is released. The local copy still refers to the source
        // if stop() takes it from the device in between.
        source->signal();
    }
};

std::vector<DevicePtr> Device::createList() {
    // Used as the presence check; the device it makes is dropped at once. It runs before the
    // surface lock is taken.
    if (!createDefault()) return {};
    auto& s = surface();
    std::lock_guard l(s.m);
    std::vector<DevicePtr> out;
    // Dropping dead entries on each call keeps the list from growing with devices long gone.
    std::erase_if(s.listed, [](const std::weak_ptr<Device>& w) { return w.expired(); });
    for (const auto& t : s.traits) {
        out.push_back(ContactPath::make(t));
        // Held weakly, so being listed does not keep a device alive.
        s.listed.push_back(out.back());
    }
    return out;
}

int32_t Device::registerContactCallback(ContactCallback callback, void* context) {
    if (!callback) return kMultitouchErrorNotFound;
    std::lock_guard l(m_);
    // Registering a callback again replaces its context, so a callback has one entry and is called
    // once per update.
    for (auto& r : contactCallbacks_)
        if (r.callback == callback) {
            r.context = context;
            return 0;
        }
    contactCallbacks_.push_back({callback, context});
    return 0;
}

int32_t Device::unregisterContactCallback(ContactCallback callback) {
    std::lock_guard l(m_);
    const auto before = contactCallbacks_.size();
    std::erase_if(contactCallbacks_, [&](const ContactRegistration& r) { return r.callback == callback; });
    return before == contactCallbacks_.size() ? kMultitouchErrorNotFound : 0;
}

// The device must be started first. Repeated calls return the same source until stop() removes it.
runloop::SourcePtr Device::createRunLoopSource() {
    std::lock_guard l(m_);
    if (!started_) return nullptr;
    if (!contactSource_) {
        // The device owns the source, so a strong reference in the handler would be a cycle that
        // keeps both alive.
        std::weak_ptr<Device> weak = weak_from_this();
        contactSource_ = runloop::Source::create([weak] {
            if (auto d = weak.lock()) d->performContacts();
        });
    }
    return contactSource_;
}

int32_t Device::stop() {
    runloop::SourcePtr source;
    {
        std::lock_guard l(m_);
        started_ = false;
        pendingContacts_.clear();
        // Taken out under the lock and invalidated after it. Callbacks stay registered across a
        // stop, but a restarted device needs a new source from createRunLoopSource.
        source = std::move(contactSource_);
    }
    if (source) source->invalidate();
    return 0;
}

void Device::performContacts() {
    std::vector<PendingContact> pending;
    std::vector<ContactRegistration> callbacks;
    {
        std::lock_guard l(m_);
        // Takes the whole queue at once, so updates that arrive while callbacks run wait for
        // another signal.
        pending.swap(pendingContacts_);
        callbacks = contactCallbacks_;
    }
    // Each update goes to the callbacks in order of registration before the next update starts.
    for (const auto& p : pending)
        for (const auto& c : callbacks) {
            // A callback may unregister itself (or another) while the updates are handed out.
            bool still;
            {
                // Held for the check alone: the callback runs unlocked and may call the device's
                // own methods. The record pointer it gets belongs to this pass, so it must copy
                // bytes it wants to keep.
                std::lock_guard l(m_);
                still = std::any_of(contactCallbacks_.begin(), contactCallbacks_.end(),
                                    [&](const ContactRegistration& r) { return r.callback == c.callback; });
            }
            if (still) c.callback(this, p.pathIndex, p.pathIdentifier, p.record.data(), p.record.size(), c.context);
        }
}

namespace simulator {

// Affects lists made from now on; devices already listed keep their traits and still receive
// contacts.
void setDeviceList(std::vector<DeviceTraits> devices) {
    std::lock_guard l(surface().m);
    surface().traits = std::move(devices);
}

void deliverRecord(std::vector<uint8_t> record, int32_t pathIdentifier) {
    // Strong references keep the devices alive while they are queued to without the surface lock,
    // which is therefore never held together with a device's lock here.
    std::vector<DevicePtr> devices;
    {
        std::lock_guard l(surface().m);
        for (const auto& w : surface().listed)
            if (auto d = w.lock()) devices.push_back(std::move(d));
    }
    for (const auto& d : devices) ContactPath::queue(*d, pathIdentifier, record);
    // The loops the sources are in see them on their next pass.
    runloop::RunLoop::main()->wakeUp();
}

void deliverContact(int32_t stage, float x, float y, float pressure, int32_t pathIdentifier) {
    deliverRecord(encodeContact({stage, x, y, pressure}), pathIdentifier);
}

}  // namespace simulator

}  // namespace kestros::device::multitouch
