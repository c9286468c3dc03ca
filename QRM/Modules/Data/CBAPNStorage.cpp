#include "QRM/Modules/Data/CBAPNStorage.h"

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/base/Singleton.h"

namespace {

using kestros::plist::Value;

constexpr uint32_t kLegacyTechnology = 44;
constexpr uint32_t kTechnologyGSM = 4;
constexpr uint32_t kTechnologyCDMA = 8;
constexpr uint32_t kTechnologyLTE = 32;

// A data-bundle APN serves neither VVM, MMS, activation, device management, OTA Internet, IM,
// emergency nor UT: the carrier bundle answers those.
constexpr uint32_t kDataBundleTypes = 0xffe9cdf9;
constexpr uint32_t kCarrierBundleTechTypes = 0x20000;  // IM over Wi-Fi only

std::mutex gMutex;
CB_APN_Storage::Reader gTestReader;
CB_APN_Storage::BundleNamesSource gNamesSource;
std::unique_ptr<CB_APN_Storage>* gStorage = new std::unique_ptr<CB_APN_Storage>();

std::optional<Value> read(const std::string& domain, const std::string& key) {
    CB_APN_Storage::Reader reader;
    {
        std::lock_guard lock(gMutex);
        reader = gTestReader;
    }
    if (reader) return reader(domain, key);
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(domain, key, std::nullopt, false);
}

bool isSection(const Value& v) { return v.isDictionary() && v.contains("configuration") && v.contains("technology-mask"); }

}  // namespace

CB_APN_Storage& CB_APN_Storage::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gStorage->reset();
        });
    });
    std::unique_lock lock(gMutex);
    if (!*gStorage) {
        *gStorage = std::unique_ptr<CB_APN_Storage>(new CB_APN_Storage());
        CB_APN_Storage* s = gStorage->get();
        lock.unlock();
        s->refresh();
        return *s;
    }
    return **gStorage;
}

void CB_APN_Storage::setReaderForTesting(Reader reader) {
    std::lock_guard lock(gMutex);
    gTestReader = std::move(reader);
}

void CB_APN_Storage::setBundleNamesSource(BundleNamesSource source) {
    std::lock_guard lock(gMutex);
    gNamesSource = std::move(source);
}

void CB_APN_Storage::refresh() {
    fku::StaticLogger log = makeStaticLogger("DATA:cb-apn:refresh");
    BundleNamesSource namesSource;
    {
        std::lock_guard lock(gMutex);
        namesSource = gNamesSource;
    }
    // Asked before the lock: the names come from the bundle handler's queue.
    const BundleNames names = namesSource ? namesSource() : BundleNames{};
    std::lock_guard lock(mutex_);
    records_.clear();
    legacy_ = false;
    bool dual = false;
    if (names.cellularData && names.carrier) {
        log.logf(fku::level::kInfo, "cellularDataBundleName: %s", names.cellularData->c_str());
        log.logf(fku::level::kInfo, "carrierBundleName: %s", names.carrier->c_str());
        dual = *names.cellularData != *names.carrier;
    }
    std::vector<std::string> domains{kDataBundleDomain};
    if (dual) domains.emplace_back(kCarrierBundleDomain);

    int32_t counter = 0;  // runs across every domain and section of this refresh
    auto add = [&](const Value& list, uint32_t technology, bool fromDataDomain) {
        for (const Value& d : list.elements()) {
            if (!d.isDictionary()) continue;
            APNInfo r = apn::fromDictionary(APNInfo::kCB, d, counter++);
            r.technologyMask = technology;
            apn::restrictWirelessModemTypes(r);
            if (dual && fromDataDomain) {
                r.typeMask &= kDataBundleTypes;
                r.techTypeMask = 0;
            } else if (dual) {
                r.typeMask = 0;
                r.techTypeMask &= kCarrierBundleTechTypes;
            }
            records_.push_back(std::move(r));
        }
    };
    for (const std::string& domain : domains) {
        const bool dataDomain = domain == kDataBundleDomain;
        log.logf(fku::level::kInfo, "reading APNs from: %s", domain.c_str());
        std::optional<Value> apns = read(domain, "apns");
        if (!apns || !apns->isArray() || apns->size() == 0) {
            log.logf(fku::level::kInfo, "No APNS in %s", domain.c_str());
        } else if (isSection((*apns)[size_t(0)])) {
            log.logf(fku::level::kInfo, "Found %zu APNS in %s", apns->size(), domain.c_str());
            long i = 0;
            for (const Value& section : apns->elements()) {
                const Value* mask = section.isDictionary() ? section.get("technology-mask") : nullptr;
                if (!mask || !mask->isNumber()) {
                    log.logf(fku::level::kInfo, "No technology mask for CB APN configuration %ld, - ignore whole section", i);
                } else if (const Value* config = section.get("configuration"); config && config->isArray()) {
                    add(*config, apn::bundleTechnologyToWirelessMask(static_cast<uint32_t>(mask->asInt64())), dataDomain);
                }
                ++i;
            }
        } else {
            if (dataDomain) legacy_ = true;
            add(*apns, kLegacyTechnology, dataDomain);
        }
    }
    log.logf(fku::level::kInfo, "%zu APN(s) in CB of %s format.%s", records_.size(), legacy_ ? "legacy" : "modern",
             dual ? "dual bundle" : "single bundle");
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "%zu, %s", i, apn::toString(records_[i]).c_str());
}

std::optional<APNInfo> CB_APN_Storage::getAPN(uint32_t typeMask, uint32_t technology, bool forTech) {
    std::lock_guard lock(mutex_);
    for (const APNInfo& r : records_) {
        if ((r.technologyMask & technology) && ((forTech ? r.techTypeMask : r.typeMask) & typeMask)) return r;
    }
    if (typeMask == 1 && !forTech) {
        for (APNInfo& r : records_) {
            if (r.technologyMask & technology) {
                // A bundle without an Internet APN: its first APN of the technology is the Internet
                // APN from now on.
                r.typeMask |= 1;
                return r;
            }
        }
    }
    return std::nullopt;
}

bool CB_APN_Storage::isLegacy() const {
    std::lock_guard lock(mutex_);
    return legacy_;
}

uint32_t CB_APN_Storage::getDefaultTechnology() const {
    std::lock_guard lock(mutex_);
    for (const APNInfo& r : records_) {
        if (r.technologyMask & kTechnologyGSM) continue;
        if (r.technologyMask & kTechnologyCDMA) return kTechnologyCDMA;
        if (r.technologyMask & kTechnologyLTE) return kTechnologyLTE;
        return kTechnologyGSM;
    }
    return kTechnologyGSM;
}

size_t CB_APN_Storage::getAPNCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void CB_APN_Storage::dump() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard lock(mutex_);
    log.logf(fku::level::kInfo, "CB_APN_Storage:");
    log.logf(fku::level::kInfo, "\t%lu APN(s) found, fIsLegacy: %s", static_cast<unsigned long>(records_.size()),
             legacy_ ? "true" : "false");
    for (size_t i = 0; i < records_.size(); ++i)
        log.logf(fku::level::kInfo, "\tAPNx%zu: %s", i, apn::toString(records_[i]).c_str());
}
