// TelvaneMobileHelper: the telephony daemon's unprivileged helper, running as the mobile user.
// It serves the routines through which the daemon changes what belongs to the mobile user: bundle
// and preference links, their removal, file copies into the user's carrier-bundle folders (every
// path must lie in the mobile user's home), the user's preference values and a small token
// storage kept in the user's preferences. Other routines answer a failure.
// Every message is judged by its sender as the kernel names it (the audit trailer's pid and start
// time): only a program holding kTVNMobileHelperClientEntitlement is served; any other gets the
// routines' failure, with nothing changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Message.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

using namespace kestros::mach;
namespace klog = kestros::log;

namespace {

constexpr size_t kBufferSize = 8192;

std::string charsAt(const uint8_t* bytes, size_t length, size_t offset, size_t size) {
    if (offset + size > length) return {};
    const char* p = reinterpret_cast<const char*>(bytes + offset);
    return std::string(p, strnlen(p, size));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

std::vector<uint8_t> resultBody(int32_t code, std::optional<uint32_t> flag = std::nullopt) {
    std::vector<uint8_t> body;
    const auto* p = reinterpret_cast<const uint8_t*>(&NDR_record);
    body.insert(body.end(), p, p + sizeof NDR_record);
    put32(body, uint32_t(code));
    if (flag) put32(body, *flag);
    return body;
}

void reply(mach_msg_header_t* request, const std::vector<uint8_t>& body, bool complex = false) {
    std::vector<uint8_t> message(sizeof(mach_msg_header_t));
    message.insert(message.end(), body.begin(), body.end());
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSGH_BITS_REMOTE(request->msgh_bits), 0) | (complex ? MACH_MSGH_BITS_COMPLEX : 0);
    h.msgh_size = mach_msg_size_t(message.size());
    h.msgh_remote_port = request->msgh_remote_port;
    h.msgh_id = request->msgh_id + int32_t(kMigReplyIdOffset);
    std::memcpy(message.data(), &h, sizeof h);
    mach_msg(reinterpret_cast<mach_msg_header_t*>(message.data()), MACH_SEND_MSG, h.msgh_size, 0, MACH_PORT_NULL, 0,
             MACH_PORT_NULL);
}

// True when path (not yet existing, perhaps) lies in the mobile user's home.
bool inMobileHome(const std::string& path) {
    auto mobile = kestros::root::user("mobile");
    if (!mobile || path.empty() || path.find("/../") != std::string::npos || path.ends_with("/..")) return false;
    char resolved[PATH_MAX];
    const std::string home = ::realpath(mobile->home.c_str(), resolved) ? std::string(resolved) : mobile->home.string();
    const std::string given = path;
    return given.rfind(home + "/", 0) == 0 || given.rfind(mobile->home.string() + "/", 0) == 0;
}

void putChars(std::vector<uint8_t>& out, const std::string& text, size_t size) {
    std::vector<uint8_t> array(size, 0);
    std::memcpy(array.data(), text.data(), std::min(text.size(), size - 1));
    out.insert(out.end(), array.begin(), array.end());
}

// Tokens live in the mobile user's preferences, so they survive the helper and the device.
constexpr const char* kTokenDomain = "com.quillon.telvane.mobile-helper";
constexpr const char* kNamedTokensKey = "Tokens";
constexpr const char* kTokenKey = "Token";
// A preference value the daemon sends is small; anything larger is refused unread.
constexpr size_t kMaxPreferenceBytes = 64 * 1024;

namespace prefs = kestros::prefs;
namespace plist = kestros::plist;

void savePreference(const std::string& domain, const std::string& key, std::optional<plist::Value> value) {
    prefs::setValue(key, std::move(value), domain, prefs::kCurrentUser, prefs::kAnyHost);
    prefs::synchronize(domain, prefs::kCurrentUser, prefs::kAnyHost);
}

std::optional<plist::Value> loadPreference(const std::string& domain, const std::string& key) {
    prefs::synchronize(domain, prefs::kCurrentUser, prefs::kAnyHost);
    return prefs::copyValue(key, domain, prefs::kCurrentUser, prefs::kAnyHost);
}

std::optional<std::string> copyToken(const std::string& name) {
    if (name.empty()) {
        auto v = loadPreference(kTokenDomain, kTokenKey);
        return v && v->isString() ? std::optional<std::string>(v->stringValue()) : std::nullopt;
    }
    auto all = loadPreference(kTokenDomain, kNamedTokensKey);
    return all && all->isDictionary() ? all->getString(name) : std::nullopt;
}

void storeToken(const std::string& name, const std::optional<std::string>& token) {
    if (name.empty()) {
        savePreference(kTokenDomain, kTokenKey, token ? std::optional<plist::Value>(plist::Value(*token)) : std::nullopt);
        return;
    }
    auto all = loadPreference(kTokenDomain, kNamedTokensKey);
    plist::Dictionary d = all && all->isDictionary() ? plist::Dictionary(*all) : plist::Dictionary();
    if (token) d.set(name, plist::Value(*token));
    else d.remove(name);
    savePreference(kTokenDomain, kNamedTokensKey, d.freeze());
}

// A preference domain is a reverse-DNS name: it becomes a file name, so no "/" and no "..".
bool isSafeDomain(const std::string& domain) {
    if (domain.empty() || domain.find("..") != std::string::npos || domain.front() == '.') return false;
    for (unsigned char c : domain)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// The sender of a received message may use the helper. Judged per message: the session port is
// the service port, so every request arrives here with the kernel's view of its sender.
bool senderIsEntitled(const mach_msg_header_t* h, size_t bufferSize) {
    const audit_token_t token = auditTokenFromTrailer(h, bufferSize);
    const int pid = int(audit_token_to_pid(token));
    const uint64_t startTime = audit_token_to_start_time(token);
    if (pid > 0 && startTime != 0) {
        const auto client = kestros::qpc::identifyProcess(pid, startTime);
        if (client.hasEntitlement(kTVNMobileHelperClientEntitlement)) return true;
        klog::syslog(klog::kNotice, "Refusing routine %d from pid %d (%s): entitlement %s required\n", int(h->msgh_id), pid,
                     client.identified ? client.program.c_str() : "not an installed program",
                     kTVNMobileHelperClientEntitlement);
        return false;
    }
    klog::syslog(klog::kNotice, "Refusing routine %d from a sender the kernel does not name\n", int(h->msgh_id));
    return false;
}

void replyOutOfLine(mach_msg_header_t* request, const std::string& payload) {
    std::vector<uint8_t> body;
    put32(body, 1);
    const size_t addressAt = body.size();
    put32(body, 0);
    put32(body, uint32_t(payload.size()));
    put32(body, mach_msg_ool_descriptor_t::makeFlags(false, MACH_MSG_VIRTUAL_COPY));
    const auto* ndr = reinterpret_cast<const uint8_t*>(&NDR_record);
    body.insert(body.end(), ndr, ndr + sizeof NDR_record);
    put32(body, uint32_t(payload.size()));
    vm_address_t region = 0;
    if (!payload.empty()) {
        region = vmAllocateCopy(payload.data(), payload.size());
        std::memcpy(body.data() + addressAt, &region, 4);
    }
    reply(request, body, true);
    if (region) vm_deallocate(mach_task_self(), region, vmSize(region));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--root") kestros::root::setRoot(argv[i + 1]);
    klog::openlog("TelvaneMobileHelper", klog::kLogPid, klog::kLogDaemon);
    mach_port_t port = MACH_PORT_NULL;
    if (bootstrap_check_in(bootstrap_port, kTVNMobileHelperService, &port) != KERN_SUCCESS &&
        bootstrap_register(bootstrap_port, kTVNMobileHelperService, &port) != KERN_SUCCESS) {
        klog::syslog(klog::kErr, "Cannot serve %s\n", kTVNMobileHelperService);
        return 1;
    }
    auto ops = makeDeviceRootFileOps();
    std::vector<uint8_t> buffer(kBufferSize);
    for (;;) {
        auto* h = reinterpret_cast<mach_msg_header_t*>(buffer.data());
        if (mach_msg(h, MACH_RCV_MSG | kServerReceiveOptions, 0, mach_msg_size_t(buffer.size()), port, 0,
                     MACH_PORT_NULL) != MACH_MSG_SUCCESS)
            return 1;
        const uint8_t* b = buffer.data();
        const size_t n = h->msgh_size;
        if (!senderIsEntitled(h, buffer.size())) {
            reply(h, resultBody(KERN_FAILURE));
            // What it carried (regions, rights) goes unread; the reply right was used above.
            h->msgh_remote_port = MACH_PORT_NULL;
            mach_msg_destroy(h);
            continue;
        }
        switch (h->msgh_id) {
            case tvnhelper::kCheckIn: {
                // The session port is the service port itself.
                std::vector<uint8_t> body;
                put32(body, 1);
                put32(body, port);
                put32(body, 0);
                put32(body, mach_msg_port_descriptor_t::makeFlags(MACH_MSG_TYPE_MAKE_SEND));
                reply(h, body, true);
                break;
            }
            case tvnhelper::kLinkBundle: {
                const std::string target = charsAt(b, n, 32, tvnhelper::kLinkTextBytes);
                const std::string link = charsAt(b, n, 32 + tvnhelper::kLinkTextBytes, tvnhelper::kLinkTextBytes);
                const int r = inMobileHome(link) ? ops->linkBundle(target, link, "") : EPERM;
                reply(h, resultBody(r == 0 ? 0 : KERN_FAILURE));
                break;
            }
            case tvnhelper::kRemoveBundleLink: {
                const std::string path = charsAt(b, n, 32, tvnhelper::kLinkTextBytes);
                const int r = inMobileHome(path) ? ops->removePath(path, "") : EPERM;
                reply(h, resultBody(r == 0 ? 0 : KERN_FAILURE));
                break;
            }
            case tvnhelper::kCopyFile: {
                const std::string from = charsAt(b, n, 32, tvnhelper::kFileTextBytes);
                const std::string to = charsAt(b, n, 32 + tvnhelper::kFileTextBytes, tvnhelper::kFileTextBytes);
                const std::string name = charsAt(b, n, 32 + 2 * tvnhelper::kFileTextBytes, tvnhelper::kFileTextBytes);
                const bool ok = (inMobileHome(to + "/x") && ops->copyFile(from, to, name) == 0);
                reply(h, resultBody(0, ok ? 1u : 0u));
                break;
            }
            case tvnhelper::kStoreToken:
                storeToken("", charsAt(b, n, 32, tvnhelper::kTokenBytes));
                reply(h, resultBody(0));
                break;
            case tvnhelper::kStoreNamedToken: {
                const std::string token = charsAt(b, n, 32, tvnhelper::kTokenBytes);
                const std::string name = charsAt(b, n, 32 + tvnhelper::kTokenBytes, tvnhelper::kTokenBytes);
                if (name.empty()) {
                    reply(h, resultBody(KERN_FAILURE));
                    break;
                }
                storeToken(name, token);
                reply(h, resultBody(0));
                break;
            }
            case tvnhelper::kRemoveToken:
                storeToken("", std::nullopt);
                reply(h, resultBody(0));
                break;
            case tvnhelper::kCopyToken:
            case tvnhelper::kCopyNamedToken: {
                const std::string name =
                    h->msgh_id == tvnhelper::kCopyToken ? "" : charsAt(b, n, 32, tvnhelper::kTokenBytes);
                auto token = copyToken(name);
                if (!token || token->size() >= tvnhelper::kTokenBytes) {
                    reply(h, resultBody(KERN_FAILURE));
                    break;
                }
                std::vector<uint8_t> body = resultBody(0);
                putChars(body, *token, tvnhelper::kTokenBytes);
                reply(h, body);
                break;
            }
            case tvnhelper::kSetPreferenceValue: {
                std::vector<uint8_t> payload;
                vm_address_t region = 0;
                bool ok = false;
                if (h->msgh_bits & MACH_MSGH_BITS_COMPLEX) {
                    MessageReader r(h, n);
                    uint32_t count = 0;
                    mach_msg_ool_descriptor_t d{};
                    if (r.body(count) && count == 1 && r.ool(d) && d.type() == MACH_MSG_OOL_DESCRIPTOR) {
                        region = d.address;
                        const uint8_t* bytes = vmPointer(d.address);
                        if (bytes && d.size <= kMaxPreferenceBytes && d.size <= vmSize(d.address)) {
                            payload.assign(bytes, bytes + d.size);
                            ok = true;
                        }
                    }
                }
                if (region) vm_deallocate(mach_task_self(), region, vmSize(region));
                const std::string domain = charsAt(b, n, 48, tvnhelper::kPreferenceTextBytes);
                const std::string key = charsAt(b, n, 48 + tvnhelper::kPreferenceTextBytes, tvnhelper::kPreferenceTextBytes);
                if (!ok || !isSafeDomain(domain) || key.empty() || payload.empty()) {
                    reply(h, resultBody(KERN_FAILURE));
                    break;
                }
                if (payload.size() == 1 && payload[0] == 0) {
                    savePreference(domain, key, std::nullopt);
                } else {
                    auto value = plist::decode(std::span<const uint8_t>(payload.data(), payload.size()));
                    if (!value) {
                        klog::syslog(klog::kNotice, "Refusing an unreadable value for %s in %s\n", key.c_str(),
                                     domain.c_str());
                        reply(h, resultBody(KERN_FAILURE));
                        break;
                    }
                    savePreference(domain, key, std::move(*value));
                }
                reply(h, resultBody(0));
                break;
            }
            case tvnhelper::kCopyPreferenceValueA:
            case tvnhelper::kCopyPreferenceValueB: {
                const std::string domain = charsAt(b, n, 32, tvnhelper::kPreferenceTextBytes);
                const std::string key = charsAt(b, n, 32 + tvnhelper::kPreferenceTextBytes, tvnhelper::kPreferenceTextBytes);
                if (!isSafeDomain(domain) || key.empty()) {
                    reply(h, resultBody(KERN_FAILURE));
                    break;
                }
                std::string payload;
                if (auto value = loadPreference(domain, key))
                    if (auto xml = plist::encodeXml(*value)) payload = std::move(*xml);
                replyOutOfLine(h, payload);
                break;
            }
            default:
                reply(h, resultBody(KERN_FAILURE));
                break;
        }
    }
}
