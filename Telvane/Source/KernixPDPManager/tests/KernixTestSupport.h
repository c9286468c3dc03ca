/*
 * Supplies canned APN records to KernixPDPConfig so that tests can decide what the carrier bundle,
 * user, profile and other stores answer. A test fills the maps through sources(), then calls
 * config(), which installs the sources and gives back the shared configuration. Records added
 * after that first call reach the configuration when the test calls reconfigure().
 */
#pragma once
// Scripted APN sources for the PDP configuration tests: records per type mask and store.
#include <map>
#include <memory>
#include <vector>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"

namespace kpdptest {

using kestros::plist::Value;

struct ScriptedSources : KernixAPNSources {
    std::map<uint32_t, APNInfo> cb, users, profile, oma, breakOut;
    bool modem = true;
    bool nai = false;
    uint32_t defaultTech = 4;
    std::vector<bool> breakOutRefreshes;  // the atHome of each forced refresh

    // The first entry in ascending key order that shares a bit with the mask wins. With entries
    // under 1 and 2, mask 3 gives the record under 1, mask 2 the one under 2, and mask 4 gives
    // nullopt.
    static std::optional<APNInfo> find(const std::map<uint32_t, APNInfo>& m, uint32_t mask) {
        for (const auto& [bits, r] : m) {
            if (bits & mask) return r;
        }
        return std::nullopt;
    }
    std::optional<APNInfo> carrierBundle(uint32_t m, uint32_t, bool) override { return find(cb, m); }
    std::optional<APNInfo> euLocalBreakOut(uint32_t m, uint32_t, bool) override { return find(breakOut, m); }
    // Records the call for the test to inspect and returns false, leaving the breakOut map as it
    // was.
    bool refreshEULocalBreakOut(bool atHome) override {
        breakOutRefreshes.push_back(atHome);
        return false;
    }
    std::optional<APNInfo> user(uint32_t m, uint32_t, const std::optional<APNInfo>&, bool) override { return find(users, m); }
    std::optional<APNInfo> cellProfile(uint32_t m, uint32_t) override { return find(profile, m); }
    std::optional<APNInfo> deviceManagement(uint32_t m, uint32_t, const APNInfo&) override { return find(oma, m); }
    std::optional<APNInfo> wifiPath(uint32_t, uint32_t) override { return std::nullopt; }
    bool allowsWirelessModem() override { return modem; }
    bool naiSelectionAllowed() override { return nai; }
    uint32_t defaultTechnology() override { return defaultTech; }
};

inline APNInfo record(APNInfo::Source source, const char* name, int32_t ordinal, const char* user = "",
                      const char* password = "") {
    return apn::fromDictionary(source,
                               Value::dictionary({{"apn", Value(name)}, {"username", Value(user)}, {"password", Value(password)}}),
                               ordinal);
}

class KernixTest : public dctxtest::DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        sources_ = std::make_shared<ScriptedSources>();
    }
    // The configuration built from the scripted sources (its construction rebuilds once).
    KernixPDPConfig& config() {
        // The sources must be in place before instance() is first called here, because
        // construction already reads them. The flag keeps later calls in the same test from
        // installing them again.
        if (!installed_) {
            KernixPDPConfig::setSourcesForTesting(sources_);
            installed_ = true;
        }
        return KernixPDPConfig::instance();
    }
    ScriptedSources& sources() { return *sources_; }

private:
    std::shared_ptr<ScriptedSources> sources_;
    bool installed_ = false;
};

}  // namespace kpdptest
