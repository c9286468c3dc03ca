#include "QRM/Source/Common/QRMPersistentProperties.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMFlatFileNvpStore.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace {

std::atomic<QRMPersistentProperties*> gInstance{nullptr};
bool gDestroyed = false;
// The device root the object's file was found under (guarded by the lock). Made under another root
// (between two tests of one process), it is retired, not freed: a caller may still hold it. Never
// destroyed: a queue thread may make the object for the first time while the process exits.
std::filesystem::path& instanceRoot() {
    static auto* root = new std::filesystem::path();
    return *root;
}
std::vector<std::unique_ptr<QRMPersistentProperties>>& retiredInstances() {
    static auto* retired = new std::vector<std::unique_ptr<QRMPersistentProperties>>();
    return *retired;
}

// Tears the object down at process exit; later use is a programming error.
struct ExitGuard {
    ~ExitGuard() {
        QRMLockGuard guard(QRMPersistentProperties::lock());
        delete gInstance.exchange(nullptr);
        gDestroyed = true;
    }
};

void resetForTests() {
    QRMLockGuard guard(QRMPersistentProperties::lock());
    delete gInstance.exchange(nullptr);
    gDestroyed = false;
}

long long parseHex(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 16); }

}  // namespace

QRMLock& QRMPersistentProperties::lock() {
    static QRMLock* lock = new QRMLock("Persistent Properties Lock");  // outlives every user
    return *lock;
}

QRMPersistentProperties& QRMPersistentProperties::instance() {
    static ExitGuard exitGuard;
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] { kestros::registerSingletonReset(resetForTests); });

    const std::filesystem::path root = kestros::root::deviceRoot();
    QRMLockGuard guard(lock());
    QRM_ASSERT(!gDestroyed);
    if (QRMPersistentProperties* p = gInstance.load()) {
        if (instanceRoot() == root) return *p;
        retiredInstances().emplace_back(gInstance.exchange(nullptr));
    }
    auto* p = new QRMPersistentProperties(createPersistentPropertyStore());
    p->loadedCleanly_ = p->storage_->load(p->values_);
    instanceRoot() = root;
    gInstance.store(p, std::memory_order_release);
    return *p;
}

bool QRMPersistentProperties::getByteUnlessDestroyed(const std::string& key, bool& value) {
    QRMLockGuard guard(lock());  // recursive: getByte takes it again
    if (gDestroyed) return false;
    return getByte(key, value);
}

QRMPersistentProperties::QRMPersistentProperties(std::unique_ptr<QRMPersistentPropertyStore> store)
    : storage_(std::move(store)) {
    QRM_ASSERT(storage_);
}

QRMPersistentProperties::~QRMPersistentProperties() = default;

bool QRMPersistentProperties::get(const std::string& key, std::string& value) const {
    QRM_ASSERT((lock()).isLocked());
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    value = it->second;
    return true;
}

bool QRMPersistentProperties::set(const std::string& key, const std::string& value) {
    QRMLockGuard guard(lock());
    if (!QRMFlatFileNvpStore::isStorable(key, value)) {
        // The value may be a secret; only the key and sizes are logged.
        fku::StaticLogger logger = makeStaticLogger(kQRMLogModulePersist);
        logger.logf(fku::level::kWarning, "Refusing property %s: %zu bytes or a line break cannot be stored",
                    key.c_str(), key.size() + value.size() + 1);
        return false;
    }
    if (!storage_->set(key, value)) return false;
    values_[key] = value;
    return true;
}

bool QRMPersistentProperties::erase(const std::string& key) {
    QRMLockGuard guard(lock());
    auto it = values_.find(key);
    if (it == values_.end()) return true;
    if (!storage_->erase(key)) return false;
    values_.erase(it);
    return true;
}

bool QRMPersistentProperties::eraseAll() {
    QRMLockGuard guard(lock());
    if (!storage_->eraseAll()) return false;
    values_.clear();
    return true;
}

bool QRMPersistentProperties::getByte(const std::string& key, bool& value) {
    QRMPersistentProperties& p = instance();
    QRMLockGuard guard(lock());
    std::string text;
    if (!p.get(key, text)) return false;
    value = parseHex(text) != 0;
    return true;
}

bool QRMPersistentProperties::setByte(const std::string& key, bool value) {
    return instance().set(key, fmt::format("0x{:x}", static_cast<uint8_t>(value)));
}

bool QRMPersistentProperties::getUInt8(const std::string& key, uint8_t& value) {
    QRMPersistentProperties& p = instance();
    QRMLockGuard guard(lock());
    std::string text;
    if (!p.get(key, text)) return false;
    value = static_cast<uint8_t>(parseHex(text) & 0xff);
    return true;
}

bool QRMPersistentProperties::getUInt32(const std::string& key, uint32_t& value) {
    QRMPersistentProperties& p = instance();
    QRMLockGuard guard(lock());
    std::string text;
    if (!p.get(key, text)) return false;
    value = static_cast<uint32_t>(parseHex(text));
    return true;
}

bool QRMPersistentProperties::setUInt32(const std::string& key, uint32_t value) {
    return instance().set(key, fmt::format("0x{:x}", value));
}

bool QRMPersistentProperties::setInt32(const std::string& key, int32_t value) {
    return setUInt32(key, static_cast<uint32_t>(value));
}

bool QRMPersistentProperties::getDouble(const std::string& key, double& value) {
    QRMPersistentProperties& p = instance();
    QRMLockGuard guard(lock());
    std::string text;
    if (!p.get(key, text)) return false;
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

bool QRMPersistentProperties::getString(const std::string& key, std::string& value) {
    QRMPersistentProperties& p = instance();
    QRMLockGuard guard(lock());
    return p.get(key, value);
}

bool QRMPersistentProperties::setString(const std::string& key, const std::string& value) {
    return instance().set(key, value);
}

std::unique_ptr<QRMPersistentPropertyStore> createPersistentPropertyStore() {
    std::filesystem::path shared = kestros::root::path("/Library/Preferences/qrmdata");
    struct stat st;
    if (stat(shared.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
        return std::make_unique<QRMFlatFileNvpStore>(shared);
    const char* home = GetWirelessUserDirectory();
    std::string path = std::string(home ? home : kestros::root::path("/var/wireless").c_str()) +
                       "/Library/Preferences/qrmdata";
    return std::make_unique<QRMFlatFileNvpStore>(path);
}
