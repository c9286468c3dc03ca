#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <span>
#include <string_view>

#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"

using namespace kestros::mach;
using kestros::plist::Value;

namespace {

TVNHelperResult machResult(kern_return_t code) { return {kTVNHelperDomainMach, code}; }
TVNHelperResult posixResult(int32_t code) { return {kTVNHelperDomainPosix, code}; }
const TVNHelperResult kSuccess = machResult(KERN_SUCCESS);
const TVNHelperResult kInvalid = machResult(KERN_FAILURE);
const TVNHelperResult kNullArgument = posixResult(EINVAL);
const TVNHelperResult kTooLong = posixResult(ENAMETOOLONG);

bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past the last code point do not convert.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// A C-string argument for a fixed array: none when it fits, else the result to return.
std::optional<TVNHelperResult> checkText(const char* text, size_t arraySize) {
    if (std::strlen(text) >= arraySize) return kTooLong;
    return std::nullopt;
}

// A platform-string argument: it must also convert to UTF-8.
std::optional<TVNHelperResult> checkPlatformText(const char* text, size_t arraySize) {
    if (!isUtf8(text)) return kInvalid;
    return checkText(text, arraySize);
}

struct Call {
    mach_port_t port;
    TVNHelperTimeout timeout;
    explicit Call(const TVNHelperRef& helper)
        : port(TVNHelperGetServerMachPort(helper)), timeout(helper->callTimeout()) {}
};

// Out-of-line bytes of a request live in a region of ours for the length of the call.
class OutgoingRegion {
public:
    OutgoingRegion(const void* data, size_t size) : size_(uint32_t(size)), address_(vmAllocateCopy(data, size)) {}
    ~OutgoingRegion() {
        if (address_) vm_deallocate(mach_task_self(), address_, size_);
    }
    OutgoingRegion(const OutgoingRegion&) = delete;
    OutgoingRegion& operator=(const OutgoingRegion&) = delete;
    vm_address_t address() const { return address_; }
    uint32_t size() const { return size_; }
    bool ok() const { return address_ != 0 || size_ == 0; }

private:
    uint32_t size_;
    vm_address_t address_;
};

// Parses a received region as a property list and releases it in every case.
TVNHelperResult takeValue(vm_address_t address, uint32_t size, std::optional<Value>* out) {
    TVNHelperResult result = kSuccess;
    if (address && size > 0) {
        const uint8_t* bytes = vmPointer(address);
        if (!bytes) {
            result = posixResult(ENOMEM);
        } else {
            auto value = kestros::plist::decode(std::span<const uint8_t>(bytes, size));
            if (value)
                *out = std::move(*value);
            else
                result = kInvalid;  // an unreadable value is a failure, not an absent one
        }
    }
    if (address) vm_deallocate(mach_task_self(), address, vmSize(address));
    return result;
}

}  // namespace

// ---- privileged helper ----------------------------------------------------------------------

TVNHelperResult TVNHelperConfigureInterface(const TVNHelperRef& helper, int32_t unit, int32_t address,
                                            int32_t secondAddress, int32_t mtu) {
    Call c(helper);
    return machResult(TVNHelperRpcConfigureInterface(c.port, unit, address, secondAddress, mtu, true, c.timeout));
}

TVNHelperResult TVNHelperConfigureInterface(const TVNHelperRef& helper, int32_t unit, int32_t address) {
    Call c(helper);
    return machResult(TVNHelperRpcConfigureInterface(c.port, unit, address, 0, 0, false, c.timeout));
}

TVNHelperResult TVNHelperWriteDebugConsole(const TVNHelperRef& helper, const void* bytes, size_t length,
                                           int32_t* outWritten) {
    Call c(helper);
    if (outWritten) *outWritten = 0;
    if (!bytes && length > 0) return kNullArgument;
    const size_t count = std::min(length, tvnhelper::kConsoleBytes);
    int32_t written = 0;
    const kern_return_t r = TVNHelperRpcWriteDebugConsole(c.port, static_cast<const uint8_t*>(bytes),
                                                          int32_t(count), &written, c.timeout);
    if (r == KERN_SUCCESS && outWritten) *outWritten = written;
    return machResult(r);
}

TVNHelperResult TVNHelperStartupRequest(const TVNHelperRef& helper) {
    Call c(helper);
    return machResult(TVNHelperRpcStartupRequest(c.port, c.timeout));
}

TVNHelperResult TVNHelperSyslogCapture(const TVNHelperRef& helper, const char* path) {
    Call c(helper);
    if (!path) return kNullArgument;
    if (auto bad = checkText(path, tvnhelper::kSyslogPathBytes)) return *bad;
    return machResult(TVNHelperRpcSyslogCapture(c.port, path, c.timeout));
}

TVNHelperResult TVNHelperRunCommand(const TVNHelperRef& helper, int command, int32_t processId) {
    Call c(helper);
    return machResult(TVNHelperRpcRunCommand(c.port, uint8_t(command & 0xff), processId, c.timeout));
}

// ---- unprivileged helper --------------------------------------------------------------------

TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* token) {
    Call c(helper);
    if (!token) return machResult(TVNHelperRpcRemoveToken(c.port, c.timeout));
    if (auto bad = checkPlatformText(token, tvnhelper::kTokenBytes)) return *bad;
    return machResult(TVNHelperRpcStoreToken(c.port, token, c.timeout));
}

TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* token, const char* name) {
    Call c(helper);
    if (!token || !name) return kInvalid;
    if (auto bad = checkPlatformText(token, tvnhelper::kTokenBytes)) return *bad;
    if (auto bad = checkPlatformText(name, tvnhelper::kTokenBytes)) return *bad;
    return machResult(TVNHelperRpcStoreNamedToken(c.port, token, name, c.timeout));
}

TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* name,
                                      std::optional<std::string>* outToken) {
    Call c(helper);
    if (!outToken) return kInvalid;
    outToken->reset();
    std::string token;
    kern_return_t r;
    if (name) {
        if (auto bad = checkPlatformText(name, tvnhelper::kTokenBytes)) return *bad;
        r = TVNHelperRpcCopyNamedToken(c.port, name, &token, c.timeout);
    } else {
        r = TVNHelperRpcCopyToken(c.port, &token, c.timeout);
    }
    if (r != KERN_SUCCESS) return machResult(r);
    if (!isUtf8(token)) return kInvalid;
    *outToken = std::move(token);
    return kSuccess;
}

TVNHelperResult TVNHelperSetPreferenceValue(const TVNHelperRef& helper, const char* applicationId, const char* key,
                                            const Value* value) {
    Call c(helper);
    if (!applicationId || !key) return kInvalid;
    if (auto bad = checkPlatformText(applicationId, tvnhelper::kPreferenceTextBytes)) return *bad;
    if (auto bad = checkPlatformText(key, tvnhelper::kPreferenceTextBytes)) return *bad;
    std::string payload(1, '\0');  // the removal request
    if (value) {
        auto xml = kestros::plist::encodeXml(*value);
        if (!xml) return kInvalid;
        payload = std::move(*xml);
    }
    OutgoingRegion region(payload.data(), payload.size());
    if (!region.ok()) return posixResult(ENOMEM);
    return machResult(
        TVNHelperRpcSetPreferenceValue(c.port, region.address(), region.size(), applicationId, key, c.timeout));
}

TVNHelperResult TVNHelperCopyPreferenceValue(const TVNHelperRef& helper, const char* applicationId, const char* key,
                                             std::optional<Value>* outValue, TVNHelperPreferenceForm form) {
    Call c(helper);
    if (!outValue) return kInvalid;
    outValue->reset();
    if (!applicationId || !key) return kInvalid;
    if (auto bad = checkPlatformText(applicationId, tvnhelper::kPreferenceTextBytes)) return *bad;
    if (auto bad = checkPlatformText(key, tvnhelper::kPreferenceTextBytes)) return *bad;
    vm_address_t address = 0;
    uint32_t size = 0;
    const kern_return_t r = TVNHelperRpcCopyPreferenceValue(c.port, form == TVNHelperPreferenceForm::B,
                                                            applicationId, key, &address, &size, c.timeout);
    if (r != KERN_SUCCESS) return machResult(r);
    return takeValue(address, size, outValue);
}

TVNHelperResult TVNHelperLinkBundle(const TVNHelperRef& helper, const char* target, const char* linkPath,
                                    const char* domain) {
    Call c(helper);
    if (!target || !linkPath) return kNullArgument;
    if (!domain) domain = "";
    for (const char* text : {target, linkPath, domain})
        if (auto bad = checkText(text, tvnhelper::kLinkTextBytes)) return *bad;
    return machResult(TVNHelperRpcLinkBundle(c.port, target, linkPath, domain, c.timeout));
}

TVNHelperResult TVNHelperLinkBundle(const TVNHelperRef& helper, const char* linkPath, const char* domain) {
    Call c(helper);
    if (!linkPath) return kNullArgument;
    if (!domain) domain = "";
    for (const char* text : {linkPath, domain})
        if (auto bad = checkText(text, tvnhelper::kLinkTextBytes)) return *bad;
    return machResult(TVNHelperRpcRemoveBundleLink(c.port, linkPath, domain, c.timeout));
}

TVNHelperResult TVNHelperSetOTAHeartbeat(const TVNHelperRef& helper, bool on) {
    Call c(helper);
    return machResult(TVNHelperRpcSetHeartbeat(c.port, on, c.timeout));
}

TVNHelperResult TVNHelperCopyFile(const TVNHelperRef& helper, const char* sourceDirectory,
                                  const char* destinationDirectory, const char* fileName, bool* outSuccess) {
    Call c(helper);
    if (!sourceDirectory || !destinationDirectory || !fileName || !outSuccess) return kNullArgument;
    for (const char* text : {sourceDirectory, destinationDirectory, fileName})
        if (auto bad = checkText(text, tvnhelper::kFileTextBytes)) return *bad;
    bool success = false;
    const kern_return_t r =
        TVNHelperRpcCopyFile(c.port, sourceDirectory, destinationDirectory, fileName, &success, c.timeout);
    if (r == KERN_SUCCESS) *outSuccess = success;
    return machResult(r);
}

TVNHelperResult TVNHelperCopyLogsToMobile(const TVNHelperRef& helper, const char* path, bool* outSuccess) {
    Call c(helper);
    if (!path || !outSuccess) return kNullArgument;
    if (auto bad = checkText(path, tvnhelper::kFileTextBytes)) return *bad;
    bool success = false;
    const kern_return_t r = TVNHelperRpcCopyLogsToMobile(c.port, path, &success, c.timeout);
    if (r == KERN_SUCCESS) *outSuccess = success;
    return machResult(r);
}

TVNHelperResult TVNHelperRequestCivicInfo(const TVNHelperRef& helper, double latitude, double longitude) {
    Call c(helper);
    return machResult(TVNHelperRpcRequestCivicInfo(c.port, latitude, longitude, c.timeout));
}

TVNHelperResult TVNHelperCopyCurrentCountryCode(const TVNHelperRef& helper, std::string* outText) {
    Call c(helper);
    if (!outText) return kInvalid;
    outText->clear();
    std::string code;
    const kern_return_t r = TVNHelperRpcCopyCurrentCountryCode(c.port, &code, c.timeout);
    if (r == KERN_SUCCESS) *outText = std::move(code);
    return machResult(r);
}

TVNHelperResult TVNHelperSetLoggingProfile(const TVNHelperRef& helper, bool installed) {
    Call c(helper);
    return machResult(TVNHelperRpcSetLoggingProfile(c.port, installed, c.timeout));
}

// ---- device-management helper ---------------------------------------------------------------

TVNHelperResult TVNHelperSetDMAccountDetails(const TVNHelperRef& helper, const Value* details, bool* outAccepted) {
    Call c(helper);
    bool accepted = false;
    if (outAccepted) *outAccepted = false;
    if (!details) {
        kestros::log::syslog(kestros::log::kErr, "Failed to set DM account details - No data provided!");
        return kSuccess;
    }
    auto encoded = kestros::plist::encodeBinary(*details);
    if (!encoded) return kInvalid;
    OutgoingRegion region(encoded->data(), encoded->size());
    if (!region.ok()) return posixResult(ENOMEM);
    const kern_return_t r =
        TVNHelperRpcSetDMAccountDetails(c.port, region.address(), region.size(), &accepted, c.timeout);
    if (r != KERN_SUCCESS) accepted = false;
    if (outAccepted) *outAccepted = accepted;
    if (!accepted) kestros::log::syslog(kestros::log::kErr, "Failed to set DM account details (result:%d)", r);
    return machResult(r);
}

TVNHelperResult TVNHelperStartDMSession(const TVNHelperRef& helper, int32_t first, int32_t second, bool* outStarted) {
    Call c(helper);
    bool started = false;
    const kern_return_t r = TVNHelperRpcStartDMSession(c.port, first, second, &started, c.timeout);
    if (r == KERN_SUCCESS && outStarted) *outStarted = started;
    return machResult(r);
}

TVNHelperResult TVNHelperStartDMNISession(const TVNHelperRef& helper, const void* payload, size_t length,
                                          bool* outStarted) {
    Call c(helper);
    if (!payload && length > 0) return kNullArgument;
    if (length > UINT32_MAX / 2) return posixResult(E2BIG);
    OutgoingRegion region(payload, length);
    if (!region.ok()) return posixResult(ENOMEM);
    bool started = false;
    const kern_return_t r = TVNHelperRpcStartDMNISession(c.port, region.address(), region.size(), &started, c.timeout);
    if (r == KERN_SUCCESS && outStarted) *outStarted = started;
    return machResult(r);
}

TVNHelperResult TVNHelperCopyDMValue(const TVNHelperRef& helper, const char* key, std::optional<Value>* outValue) {
    Call c(helper);
    if (!outValue) return kInvalid;
    outValue->reset();
    if (!key) return kInvalid;
    if (auto bad = checkPlatformText(key, tvnhelper::kDMKeyBytes)) return *bad;
    vm_address_t address = 0;
    uint32_t size = 0;
    const kern_return_t r = TVNHelperRpcCopyDMValue(c.port, key, &address, &size, c.timeout);
    if (r != KERN_SUCCESS) return machResult(r);
    return takeValue(address, size, outValue);
}
