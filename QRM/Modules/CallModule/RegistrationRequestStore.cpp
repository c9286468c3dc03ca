#include "QRM/Modules/CallModule/RegistrationRequestStore.h"

#include <sys/random.h>

#include <random>

#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

std::string RegistrationRequestStore::makeRequestToken(const std::string&) {
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
        std::random_device device;  // the kernel's generator by another road
        word = device();
    }
    // Non-negative like the generator it replaces: 31 bits.
    return std::to_string(word & 0x7fffffff);
}

std::string RegistrationRequestStore::buildRegistrationRequest(const std::string& clientText) {
    if (clientText.find_first_of(";?") != std::string::npos) return {};
    std::string prefix;
    if (auto settings = getCarrierSettings()) {
        auto v = settings->copyValue("com.quillon.carrier", "PhoneNumberRegistrationMessagePrefix", std::nullopt, true);
        // The bundle may give the prefix as a bare number; it is written by its decimal text.
        if (v && v->isString()) prefix = v->stringValue();
        else if (v && v->isNumber() && v->asDouble() == static_cast<double>(v->asInt64()))
            prefix = std::to_string(v->asInt64());
    }
    fLastToken = makeRequestToken(clientText);
    std::string text = prefix + "REG-REQ?v=" + std::to_string(fVersion) + ";t=" + clientText + ";r=" + fLastToken;
    if (text.size() > fMaxLength) text.resize(fMaxLength);
    fRequestId = nextRequestId(fRequestId);
    addPendingRequest(fRequestId, clientText);
    return text;
}

std::string RegistrationRequestStore::takePendingRequest(uint32_t id) {
    auto it = fPendingRequests.find(id);
    if (it == fPendingRequests.end()) return {};
    std::string text = std::move(it->second);
    fPendingRequests.erase(it);
    return text;
}

bool RegistrationRequestStore::addPendingRequest(uint32_t id, const std::string& text) {
    return fPendingRequests.emplace(id, text).second;
}
