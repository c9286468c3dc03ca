// TelvaneMobileHelper: the telephony daemon's unprivileged helper, running as the mobile user.
// It serves the routines through which the daemon changes the mobile user's files: bundle and
// preference links, their removal, and file copies into the user's carrier-bundle folders. Every
// path must lie in the mobile user's home; other routines answer a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Message.h"
#include "kestros/mach/Port.h"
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
        if (mach_msg(h, MACH_RCV_MSG, 0, mach_msg_size_t(buffer.size()), port, 0, MACH_PORT_NULL) != MACH_MSG_SUCCESS)
            return 1;
        const uint8_t* b = buffer.data();
        const size_t n = h->msgh_size;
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
            default:
                reply(h, resultBody(KERN_FAILURE));
                break;
        }
    }
}
