#include "QRM/Modules/Common/SpecialNumbers.h"

#include <mutex>

#include "QRM/Modules/Common/CallPhoneNumberUtil.h"

#include "kestros/base/Singleton.h"

namespace {
struct Flags {
    std::mutex mutex;
    uint32_t word = 0;
};
Flags& flags() {
    static Flags* f = [] {
        auto* made = new Flags;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->word = 0;
        });
        return made;
    }();
    return *f;
}
}  // namespace

uint32_t getSpecialNumberSessionFlags() {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    return f.word;
}

void setSpecialNumberSessionFlags(uint32_t bits) {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    f.word |= bits;
}

void clearSpecialNumberSessionFlags(uint32_t bits) {
    auto& f = flags();
    std::lock_guard lock(f.mutex);
    f.word &= ~bits;
}

bool processSpecialDialedNumber(const char*) { return false; }
bool isNumberDisallowedByBundle(const char*) { return false; }
bool showRegulatoryInfo(const std::string&) { return false; }

void getPhoneNumberType(QRMPhoneNumber& record, bool& whitelisted, const std::string& number,
                        bool includeWhitelisted) {
    record = ::getPhoneNumberType(number, includeWhitelisted);
    whitelisted = record.getAllowedWhileEmergencyOnly();
}
