#include "kestros/audio/AudioFaults.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::audio {

namespace {

struct Fault {
    OSStatus status = noErr;
    uint32_t after = 0;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<AudioFault, Fault>& faults() {
    static std::map<AudioFault, Fault> f;
    return f;
}

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { clearAudioFaultsForTests(); }); });
}

}  // namespace

void setAudioFaultForTests(AudioFault fault, OSStatus status, uint32_t after) {
    registerReset();
    std::lock_guard l(lock());
    if (status == noErr) faults().erase(fault);
    else faults()[fault] = {status, after};
}

void clearAudioFaultsForTests() {
    std::lock_guard l(lock());
    faults().clear();
}

OSStatus takeAudioFault(AudioFault fault) {
    std::lock_guard l(lock());
    auto it = faults().find(fault);
    if (it == faults().end()) return noErr;
    if (it->second.after > 0) {
        --it->second.after;
        return noErr;
    }
    return it->second.status;
}

}  // namespace kestros::audio
