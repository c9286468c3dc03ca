#include "QRM/Modules/Data/DataServiceEntryPoints.h"

#include <cctype>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

void reInitThrottleTimer(const std::string& reason, int32_t contextId, bool resetCounter) {
    if (auto data = copySharedDataService()) data->reInitThrottleTimer(reason, contextId, resetCounter);
}

void wakeDataTimers() {
    if (auto data = copySharedDataService()) data->catchUpTimers();
}

bool deactivateNonAssertedAndWait() {
    auto data = copySharedDataService();
    if (!data) return true;
    data->deactivateNonAsserted();
    return data->waitForDeactivateNonAsserted(4);
}

namespace {
// None when url is not an absolute URL; an empty text when it names no host.
std::optional<std::string> parseHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::nullopt;
    for (size_t i = 0; i < scheme; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        return authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}
}  // namespace

std::string hostOfURL(const std::string& url) { return parseHost(url).value_or(std::string()); }

std::optional<std::vector<uint8_t>> convertPNRSignature(const std::vector<uint8_t>& signature) {
    return convertPNRSignature(entitlements::getEntitlementsServerAddress(entitlements::kDriverContextCell,
                                                                         kCarrierBundleDomain),
                               signature);
}

bool forceDormancy() {
    QRMRadioModule* radio = getRadioModule();
    if (!radio) return false;
    radio->forceFastDormancyAfterDelay();
    return true;
}

std::optional<std::vector<uint8_t>> convertPNRSignature(const std::string& serverAddress,
                                                        const std::vector<uint8_t>& signature) {
    fku::StaticLogger log = makeStaticLogger("sms");
    if (serverAddress.empty()) {
        log.log(fku::level::kInfo, "Unable to convert server address to CFStringSharedRef");
        return std::nullopt;
    }
    const std::optional<std::string> parsed = parseHost(serverAddress);
    if (!parsed) {
        log.log(fku::level::kInfo, "Unable to convert server address to CFURLSharedRef");
        return std::nullopt;
    }
    const std::string& host = *parsed;
    if (host.empty()) {
        log.log(fku::level::kInfo, "Unable to extract hostname from server address");
        return std::nullopt;
    }
    // Both lengths travel in 16 bits: anything longer would be cut and misread by the server.
    if (host.size() > 0xFFFF || signature.size() > 0xFFFF) {
        log.log(fku::level::kInfo, "Unable to create new PNR signature data with header from buffer");
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(5 + host.size() + signature.size());
    out.push_back(0x01);
    out.push_back(static_cast<uint8_t>(host.size() >> 8));
    out.push_back(static_cast<uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
    out.push_back(static_cast<uint8_t>(signature.size() >> 8));
    out.push_back(static_cast<uint8_t>(signature.size()));
    std::string hex;
    static const char* kDigits = "0123456789abcdef";
    for (uint8_t b : out) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    out.insert(out.end(), signature.begin(), signature.end());
    log.logf(fku::level::kInfo, "Converted HTTP PNR signature; added header %s", hex.c_str());
    return out;
}

bool getDataIndicatorOverride(int32_t indicator, int32_t& result) {
    const int32_t category = getProductCapabilities().fHardwareCategory;
    if (category != 10 && category != 14) return false;
    auto settings = getCarrierSettings();
    if (!settings) return false;
    auto text = [&](const char* domain) -> std::optional<std::string> {
        auto v = settings->copyValue(domain, "DataIndicatorOverride", std::nullopt, false);
        if (!v || !v->isString()) return std::nullopt;
        return v->stringValue();
    };
    std::optional<std::string> carrier = text(kCarrierBundleDomain);
    std::optional<std::string> op = text("com.quillon.operator");
    if (!carrier || !op) return false;
    makeStaticLogger("evt").logf(fku::level::kInfo, "Data Indicator override string in carrier bundle: %s, operator bundle: %s",
                                 carrier->c_str(), op->c_str());
    if (*carrier != "4G" || *op != "4G") return false;
    result = indicator >= 3 && indicator <= 5 ? 7 : indicator;
    return true;
}
