#pragma once
// Named holds that keep the system from idle sleep (a field being read, say). Holds are counted
// per name: the system assertion is taken at the first hold and dropped at the last release.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestros::nfc {

class NFPowerAssertion {
public:
    static NFPowerAssertion& sharedPowerAssertion();

    // False when the system refused the assertion (logged).
    bool holdPowerAssertion(const std::string& name);
    // A release without a hold is logged and ignored (false).
    bool releasePowerAssertion(const std::string& name);
    int holdCount(const std::string& name) const;

    // Test hook: forgets every hold and releases what it took.
    static void resetForTests();

private:
    struct Held {
        int count = 0;
        uint32_t id = 0;
    };
    mutable std::mutex m_;
    std::map<std::string, Held> held_;
};

}  // namespace kestros::nfc
