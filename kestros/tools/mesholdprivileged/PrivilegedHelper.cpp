#include "PrivilegedHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kestros/device/System.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::tools {

using namespace qpc;

namespace {

constexpr const char* kSettingsFile = "/Library/Preferences/com.quillon.meshold.plist";
constexpr const char* kManagedSettingsFile = "/Library/Managed Preferences/mobile/com.quillon.meshold.plist";
constexpr const char* kDataFolder = "/var/meshold";

qpc_object_t reply(const qpc_object_t& request, int64_t result) {
    qpc_object_t r = qpc_dictionary_create_reply(request);
    if (!r) r = qpc_dictionary_create();
    qpc_dictionary_set_int64(r, "result", result);
    return r;
}

std::optional<plist::Value> readDictionary(const char* devicePath) {
    auto v = plist::readFile(root::path(devicePath));
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}

// FNV-1a over the binary encoding: the same content gives the same hash in every process.
uint64_t contentHash(const plist::Value& v) {
    auto bytes = plist::encodeBinary(v);
    uint64_t h = 0xcbf29ce484222325ull;
    if (bytes)
        for (uint8_t b : *bytes) h = (h ^ b) * 0x100000001b3ull;
    return h == 0 ? 1 : h;
}

bool prefixIsPlain(const std::string& p) {
    if (p.find("..") != std::string::npos) return false;
    for (char c : p)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace

struct MesholdPrivilegedHelper::Private {};

MesholdPrivilegedHelper::MesholdPrivilegedHelper(Private, dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

MesholdPrivilegedHelper::~MesholdPrivilegedHelper() { stop(); }

std::shared_ptr<MesholdPrivilegedHelper> MesholdPrivilegedHelper::start(dispatch::QueuePtr queue) {
    if (!queue) queue = dispatch::Queue::createSerial("com.quillon.meshold_privileged.server");
    auto helper = std::make_shared<MesholdPrivilegedHelper>(Private{}, queue);
    helper->listener_ =
        qpc_connection_create_mach_service(kMesholdPrivilegedServiceName, queue, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!helper->listener_) return nullptr;
    std::weak_ptr<MesholdPrivilegedHelper> weak = helper;
    qpc_connection_set_event_handler(helper->listener_, [weak](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        // Root, or a program entitled to the helper: nobody else changes the kernel or root's files.
        auto entitled = qpc_connection_copy_entitlement_value(peer, kMesholdPrivilegedEntitlement);
        if (qpc_connection_get_euid(peer) != 0 && !(entitled && qpc_bool_get_value(entitled))) {
            KESTROS_LOG(log::kErr, "meshold_privileged: refusing pid {} (uid {}): not entitled", qpc_connection_get_pid(peer),
                        qpc_connection_get_euid(peer));
            qpc_connection_cancel(peer);
            return;
        }
        std::weak_ptr<Object> weakPeer = peer;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->peers_.push_back(peer);
        }
        qpc_connection_set_event_handler(peer, [weak, weakPeer](qpc_object_t message) {
            auto self = weak.lock();
            auto p = weakPeer.lock();
            if (!self || !p || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            qpc_object_t r = self->handle(message, qpc_connection_get_euid(p), qpc_connection_get_egid(p));
            qpc_connection_send_message(p, r);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(helper->listener_);
    return helper;
}

qpc_object_t MesholdPrivilegedHelper::handleForTests(const qpc_object_t& request, uid_t peerUid, gid_t peerGid) {
    MesholdPrivilegedHelper helper(Private{}, nullptr);
    return helper.handle(request, peerUid, peerGid);
}

void MesholdPrivilegedHelper::stop() {
    qpc_connection_t l;
    l.swap(listener_);
    if (l) qpc_connection_cancel(l);
    dropConnections();
}

uint64_t MesholdPrivilegedHelper::requestsHandled() const {
    std::lock_guard lock(mutex_);
    return handled_;
}

std::vector<qpc_object_t> MesholdPrivilegedHelper::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void MesholdPrivilegedHelper::dropConnections() {
    std::vector<std::weak_ptr<Object>> peers;
    {
        std::lock_guard lock(mutex_);
        peers.swap(peers_);
    }
    for (auto& w : peers)
        if (auto p = w.lock()) qpc_connection_cancel(p);
}

qpc_object_t MesholdPrivilegedHelper::handle(const qpc_object_t& request, uid_t peerUid, gid_t peerGid) {
    {
        std::lock_guard lock(mutex_);
        ++handled_;
        requests_.push_back(qpc_copy(request));
    }
    uint64_t type = qpc_dictionary_get_uint64(request, "type");
    switch (type) {
    case 1: {
        auto state = request->getOfType("throttle_state", QPC_TYPE_INT64);
        if (!state) return reply(request, EINVAL);
        auto s = device::setKernelValue("kern.ipc.io_policy.throttled", plist::Value(int64_t(state->int64Value())));
        return reply(request, s.ok() ? 0 : EIO);
    }
    case 2: return setOpportunistic(request);
    case 3: {
        uint64_t hash = 0;
        qpc_object_t settings = mergedSettings(&hash);
        qpc_object_t r = reply(request, 0);
        qpc_dictionary_set_value(r, "settings", settings);
        qpc_dictionary_set_uint64(r, "hash", hash);
        // Beside the settings, which the daemon shows and sends to its clients.
        uint8_t key[kPipenelServiceHashKeyLength];
        if (serviceHashKey(key)) qpc_dictionary_set_data(r, kPipenelServiceHashKeySetting, key, sizeof key);
        memset(key, 0, sizeof key);
        return r;
    }
    case 5: return createDirectory(request, peerUid, peerGid);
    case 9: return reply(request, 0);
    case 10: return setSettings(request);
    case 11: {
        auto names = request->getOfType("interface_name_array", QPC_TYPE_ARRAY);
        KESTROS_LOG(log::kInfo, "meshold_privileged: checked the settings of {} interface(s)", names ? names->count() : 0);
        return reply(request, 0);
    }
    default:
        KESTROS_LOG(log::kNotice, "meshold_privileged: refusing request type {}", type);
        return reply(request, ENOTSUP);
    }
}

qpc_object_t MesholdPrivilegedHelper::setOpportunistic(const qpc_object_t& request) {
    const char* name = qpc_dictionary_get_string(request, "op_ifname");
    if (!name || !*name) return reply(request, EINVAL);
    bool disable = qpc_dictionary_get_bool(request, "op_disable");
    uint64_t users;
    {
        std::lock_guard lock(mutex_);
        uint64_t& n = opportunisticUsers_[name];
        if (disable) ++n;
        else if (n > 0) --n;
        users = n;
    }
    qpc_object_t r = reply(request, 0);
    qpc_dictionary_set_uint64(r, "op_inuse", users);
    return r;
}

qpc_object_t MesholdPrivilegedHelper::createDirectory(const qpc_object_t& request, uid_t uid, gid_t gid) {
    auto folder = root::path(kDataFolder);
    std::optional<root::Owner> owner;
    if (geteuid() == 0) owner = root::Owner{uid, gid};
    auto s = root::createDirectories(folder, 0755, owner);
    if (!s.ok()) {
        KESTROS_LOG(log::kErr, "meshold_privileged: cannot make {}: {}", folder.string(), s.error().localizedDescription());
        return reply(request, EIO);
    }
    // A folder that was there already gets the mode and owner it must have.
    int result = ::chmod(folder.c_str(), 0755) == 0 ? 0 : errno;
    if (result == 0 && owner && ::chown(folder.c_str(), uid, gid) != 0) result = errno;
    return reply(request, result);
}

qpc_object_t MesholdPrivilegedHelper::mergedSettings(uint64_t* hash) {
    plist::Dictionary merged;
    if (auto local = readDictionary(kSettingsFile))
        for (const auto& [k, v] : local->entries()) merged.set(k, v);
    if (auto managed = readDictionary(kManagedSettingsFile))
        for (const auto& [k, v] : managed->entries()) merged.set(k, v);
    plist::Value value = merged.freeze();
    if (hash) *hash = contentHash(value);
    return fromPlist(value);
}

bool MesholdPrivilegedHelper::serviceHashKey(uint8_t key[kPipenelServiceHashKeyLength]) {
    constexpr off_t kMaxFileSize = 64 * 1024;
    auto path = root::path(kMesholdPrivateSettingsFile);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT)
            KESTROS_LOG(log::kErr, "meshold_privileged: cannot open the private settings: {}", std::strerror(errno));
        else
            KESTROS_LOG(log::kErr, "meshold_privileged: no private settings, so no relay service-hash key");
        return false;
    }
    struct stat st {};
    std::vector<uint8_t> bytes;
    bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    if (own && st.st_size > 0 && st.st_size <= kMaxFileSize) {
        bytes.resize(size_t(st.st_size));
        if (::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
    }
    ::close(fd);
    if (!own) {
        KESTROS_LOG(log::kErr, "meshold_privileged: refusing the private settings: others may read or change them");
        return false;
    }
    auto decoded = plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!decoded || !decoded->isDictionary()) {
        KESTROS_LOG(log::kErr, "meshold_privileged: the private settings are not a dictionary");
        return false;
    }
    auto text = decoded->getString(kPipenelServiceHashKeySetting);
    bool ok = text && text->size() == kPipenelServiceHashKeyLength;
    if (ok)
        for (unsigned char c : *text)
            if (c < 0x20 || c > 0x7e) ok = false;
    if (!ok) {
        KESTROS_LOG(log::kErr, "meshold_privileged: no usable {} (16 ASCII characters) in the private settings",
                    kPipenelServiceHashKeySetting);
        return false;
    }
    memcpy(key, text->data(), kPipenelServiceHashKeyLength);
    std::fill(text->begin(), text->end(), '\0');
    return true;
}

std::string MesholdPrivilegedHelper::settingsFileForPrefix(const std::string& prefix) {
    if (prefix.empty()) return kSettingsFile;
    if (!prefixIsPlain(prefix)) return {};
    return "/Library/Preferences/" + prefix + ".plist";
}

qpc_object_t MesholdPrivilegedHelper::setSettings(const qpc_object_t& request) {
    const char* key = qpc_dictionary_get_string(request, "settings_key");
    if (!key || !*key) return reply(request, EINVAL);
    const char* prefix = qpc_dictionary_get_string(request, "settings_file_prefix");
    std::string file = settingsFileForPrefix(prefix ? prefix : "");
    if (file.empty()) {
        KESTROS_LOG(log::kErr, "meshold_privileged: refusing a settings file prefix that is not a plain name");
        return reply(request, EPERM);
    }
    auto path = root::path(file);
    plist::Dictionary d;
    if (auto existing = plist::readFile(path); existing && existing->isDictionary()) d = plist::Dictionary(*existing);
    qpc_object_t value = request->get("settings_value");
    if (value) {
        auto v = toPlist(value);
        if (!v) return reply(request, EINVAL);
        d.set(key, *v);
    } else {
        d.remove(key);
    }
    auto folder = root::createDirectories(path.parent_path(), 0755);
    if (!folder.ok()) return reply(request, EIO);
    auto s = plist::writeFile(path, d.freeze(), plist::Format::Xml);
    return reply(request, s.ok() ? 0 : EIO);
}

}  // namespace kestros::tools
