#include "velorad/Daemon/VLDUtilities.h"

#include "kestros/af/AFConstants.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Service.h"
#include "kestros/net/NetError.h"
#include "kestros/notify/Notify.h"

using kestros::Error;

std::string VLDCreateUUIDString() { return kestros::UUID::createString(); }

std::string VLDCreateDomainObjectIdentifier() { return "amos://" + VLDCreateUUIDString(); }

std::string VLDCommittedDomainObjectIdentifier(const std::string& identifier) {
    return identifier + "?committed=yes";
}

std::string VLDCreateCommandKey(const std::string& domain, const std::string& commandClass) {
    return domain + "#" + commandClass;
}

std::string hexStringFromBytes(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

void VLDPostSyncNeededNotification() { kestros::notify::notify_post(kVLDSyncNeededNotification); }

void VLDPostSessionDidFinishNotification() { kestros::notify::notify_post(kVLDSessionDidFinishNotification); }

const char* VLDApplicationStateName(int64_t state) {
    switch (state) {
        case 1: return "Terminated";
        case 2: return "Suspended";
        case 4: return "BackgroundRunning";
        case 8: return "ForegroundRunning";
        case 16: return "ProcessServer";
        case 32: return "RunningObscured";
        default: return "Unknown";
    }
}

namespace {

bool inDomain(const Error& e, const char* domain) { return e.domain() == domain; }

}  // namespace

bool vld_isInAssistantErrorDomain(const Error& e) { return inDomain(e, kestros::af::kAFAssistantErrorDomain); }

bool vld_isAssistantNotReadyError(const Error& e) { return vld_isInAssistantErrorDomain(e) && e.code() == 6; }

bool vld_isUnreachableError(const Error& e) {
    const int64_t c = e.code();
    if (inDomain(e, Error::kPosixDomain)) return c == 49 || c == 50 || c == 51;
    if (inDomain(e, kestros::net::kURLErrorDomain)) return c == 1 || c == 2;
    if (inDomain(e, VLDVeloraConnectionErrorDomain)) return c == 4 || c == 5;
    return false;
}

bool vld_isUnrecoverablePeerError(const Error& e) {
    return inDomain(e, VLDPeerStreamConnectionErrorDomain) && (e.code() == 0 || e.code() == 2);
}

bool vld_isRetryableConnectionError(const Error& e) {
    if (vld_isUnreachableError(e)) return false;
    // A companion failure is worth another try unless what the companion ran into is final.
    if (vld_isInAssistantErrorDomain(e) && (e.code() == 1000 || e.code() == 1001)) {
        const auto& under = e.underlying();
        return !under || !(vld_isUnrecoverablePeerError(*under) || vld_isUnreachableError(*under));
    }
    return true;
}

bool vld_isRetryableSessionError(const Error& e) {
    if (!vld_isRetryableConnectionError(e)) return false;
    if (inDomain(e, Error::kPosixDomain) && e.code() == 60) return false;
    if (vld_isInAssistantErrorDomain(e)) {
        const int64_t c = e.code();
        if (c == 1 || c == 6 || c == 300 || c == 301) return false;
    }
    return true;
}

bool vld_isPeerConnectionError(const Error& e) {
    return inDomain(e, VLDPeerStreamConnectionErrorDomain) || inDomain(e, kestros::lks::kLKSErrorDomain);
}

bool vld_isPeerRemoteError(const Error& e) {
    return vld_isUnreachableError(e) || (inDomain(e, Error::kPosixDomain) && (e.code() == 32 || e.code() == 54));
}
