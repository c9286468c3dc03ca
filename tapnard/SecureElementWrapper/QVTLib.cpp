#include "tapnard/SecureElementWrapper/QVTLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/device/System.h"
#include "kestros/keychain/SecurityLibrary.h"
#include "kestros/nfc/KernelService.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace tapnard {

namespace kernel = kestros::nfc::kernel;
using kestros::plist::Value;

namespace {

constexpr uint8_t kCommandHostChallenge = 1;
constexpr uint8_t kCommandAuthorize = 2;
constexpr uint8_t kCommandActivationTimeout = 3;
constexpr uint8_t kCommandAuthorizationRandom = 4;
constexpr uint8_t kCommandEffaceRandom = 5;
constexpr uint8_t kCommandProbe = 6;
constexpr uint8_t kCommandAuthorizeWithPIN = 7;

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxHandle = 64;
constexpr size_t kMaxSEID = 24;
constexpr size_t kHalfSize = 8;
constexpr size_t kRandomSize = 8;
constexpr int32_t kItemNotFound = -25300;
constexpr size_t kMaxBootArgs = 1024;

// Connection state.
kernel::Connection gConnection = 0;
bool gOpened = false;
bool gHostRandomMode = false;

// Keychain access through the security library loaded by path.
using CopyMatching = int32_t (*)(const void*, void**);
using Add = int32_t (*)(const void*, void**);
using Delete = int32_t (*)(const void*);
using CreateTask = void* (*)(const void*);
using CopyEntitlement = void* (*)(void*, const void*, void**);

struct Keychain {
    bool loaded = false;
    void* library = nullptr;
    CopyMatching copyMatching = nullptr;
    Add add = nullptr;
    Delete remove = nullptr;
    CreateTask createTask = nullptr;
    CopyEntitlement copyEntitlement = nullptr;
    const char* kSecClass = nullptr;
    const char* kSecAttrAccessGroup = nullptr;
    const char* kSecAttrService = nullptr;
    const char* kSecClassGenericPassword = nullptr;
    const char* kSecReturnData = nullptr;
    const char* kSecValueData = nullptr;
    const char* kSecAttrAccessible = nullptr;
    const char* kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = nullptr;
};

Keychain gKeychain;
bool gKeychainSetUp = false;
bool gEntitled = false;
bool gEntitlementChecked = false;
std::mutex gOnce;  // the once-only guards of the keychain setup and the entitlement check

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void header(uint8_t* request, uint8_t command) {
    // The four-character code 'QVTc' as a little-endian word.
    request[0] = 'c';
    request[1] = 'T';
    request[2] = 'V';
    request[3] = 'Q';
    request[4] = command;
    request[5] = 0;
    request[6] = request[7] = 0;
}

void setUpKeychain() {
    std::lock_guard lock(gOnce);
    if (gKeychainSetUp) return;
    gKeychainSetUp = true;
    const std::string path = kestros::root::path(kestros::keychain::kSecurityLibraryPath).string();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // Looked up in this order; the first one missing leaves the keychain unusable.
    static const char* const kNames[] = {
        "SecItemCopyMatching", "SecItemAdd", "SecItemDelete", "SecTaskCreateFromSelf",
        "SecTaskCopyValueForEntitlement", "kSecClass", "kSecAttrAccessGroup", "kSecAttrService",
        "kSecClassGenericPassword", "kSecReturnData", "kSecValueData", "kSecAttrAccessible",
        "kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly"};
    void* found[std::size(kNames)] = {};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        found[i] = ::dlsym(library, kNames[i]);
        if (!found[i]) {
            ::dlclose(library);
            return;
        }
    }
    auto text = [&](size_t i) { return *static_cast<const char* const*>(found[i]); };
    Keychain k;
    k.library = library;
    k.copyMatching = reinterpret_cast<CopyMatching>(found[0]);
    k.add = reinterpret_cast<Add>(found[1]);
    k.remove = reinterpret_cast<Delete>(found[2]);
    k.createTask = reinterpret_cast<CreateTask>(found[3]);
    k.copyEntitlement = reinterpret_cast<CopyEntitlement>(found[4]);
    k.kSecClass = text(5);
    k.kSecAttrAccessGroup = text(6);
    k.kSecAttrService = text(7);
    k.kSecClassGenericPassword = text(8);
    k.kSecReturnData = text(9);
    k.kSecValueData = text(10);
    k.kSecAttrAccessible = text(11);
    k.kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = text(12);
    k.loaded = true;
    gKeychain = k;
}

void checkEntitlement() {
    std::lock_guard lock(gOnce);
    if (gEntitlementChecked || !gKeychain.loaded) return;
    gEntitlementChecked = true;
    void* task = gKeychain.createTask(nullptr);
    if (!task) return;
    auto* value = static_cast<Value*>(gKeychain.copyEntitlement(task, "keychain-access-groups", nullptr));
    if (!value) return;
    if (value->isArray())
        for (const auto& group : value->elements())
            if (group.isString() && group.stringValue() == kQVTKeychainGroup) gEntitled = true;
    delete value;
}

// Keychain usable and the daemon entitled.
bool keychainReady() {
    setUpKeychain();
    checkEntitlement();
    return gKeychain.loaded && gEntitled;
}

Value itemQuery(std::vector<kestros::plist::Entry> more) {
    std::vector<kestros::plist::Entry> entries{
        {gKeychain.kSecClass, Value(gKeychain.kSecClassGenericPassword)},
        {gKeychain.kSecAttrAccessGroup, Value(kQVTKeychainGroup)},
        {gKeychain.kSecAttrService, Value(kQVTKeychainService)}};
    for (auto& e : more) entries.push_back(std::move(e));
    return Value::dictionary(std::move(entries));
}

bool readRandomDevice(uint8_t* out, size_t n) {
    int fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    return got == n;
}

// The kernel's boot arguments hold the restore-mode token.
bool isRestoreMode() {
    std::string args;
    auto value = kestros::device::kernelValue("kern.bootargs");
    if (!value) {
        std::fprintf(stderr, "sysctlbyname: %s\n", value.error().description().c_str());
    } else if (value->stringValue().size() >= kMaxBootArgs) {
        std::fprintf(stderr, "sysctlbyname: %s\n", std::strerror(ENOMEM));
    } else {
        args = value->stringValue();
    }
    size_t at = 0;
    while (at < args.size()) {
        size_t end = args.find_first_of(" \t", at);
        if (end == std::string::npos) end = args.size();
        if (args.compare(at, end - at, "rd=md0") == 0) {
            std::printf("authRandom: device in restore mode\n");
            std::fflush(stdout);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Structure method 0; the answer must have exactly the size of the command's answer.
int32_t sendRequest(const uint8_t* request, size_t requestSize, uint8_t* answer, size_t answerSize) {
    size_t returned = answerSize;
    kernel::Return rc = kernel::callStructMethod(gConnection, 0, request, requestSize, answerSize ? answer : nullptr,
                                                 answerSize ? &returned : nullptr);
    if (rc != kernel::kReturnSuccess) return rc;
    if (returned != answerSize) return kQVTFailure;
    return kQVTSuccess;
}

int32_t openConnection() {
    if (gOpened) return kQVTSuccess;
    kernel::ServiceObject service = kernel::findService(kQVTServiceName);
    if (!service) return kQVTFailure;
    kernel::Connection connection = 0;
    kernel::Return rc = kernel::openUserClient(service, kernel::ownTask(), 0, &connection);
    kernel::releaseService(service);
    if (rc != kernel::kReturnSuccess) return rc;
    gConnection = connection;
    uint8_t probe[kHeaderSize] = {};
    header(probe, kCommandProbe);
    gHostRandomMode = sendRequest(probe, sizeof probe, nullptr, 0) == kQVTSuccess;
    gOpened = true;
    return kQVTSuccess;
}

bool present(const NFData* d) { return d && (d->bytes || d->length == 0); }
bool fits(const NFData* d, size_t max) { return present(d) && d->length <= max; }
bool exact(const NFData* d, size_t n) { return present(d) && d->length == n; }

void copyIn(uint8_t* to, const NFData* d) {
    if (d->length) std::memcpy(to, d->bytes, d->length);
}

// The host random at its field in host-random mode; the field stays zero otherwise.
int32_t putHostRandom(uint8_t* field) {
    if (!gHostRandomMode) return kQVTSuccess;
    return readAuthRandom(field);
}

int32_t authorize(uint8_t command, uint32_t type, const NFData* handle, const NFData* seid, const NFData* challenge,
                  const NFData* first, const NFData* second, uint32_t* validation, NFData** encryptedPIN,
                  NFData** cryptogram) {
    if (!fits(handle, kMaxHandle) || !fits(seid, kMaxSEID) || !exact(challenge, kHalfSize) || !exact(first, kHalfSize) ||
        !exact(second, kHalfSize) || !validation || !cryptogram || (command == kCommandAuthorizeWithPIN && !encryptedPIN))
        return kQVTBadArgument;
    if (int32_t rc = openConnection(); rc != kQVTSuccess) return rc;
    uint8_t request[136] = {};
    header(request, command);
    putU32(request + 8, type);
    putU32(request + 12, handle->length);
    copyIn(request + 16, handle);
    copyIn(request + 80, seid);
    copyIn(request + 104, challenge);
    copyIn(request + 112, first);
    copyIn(request + 120, second);
    int32_t rc = putHostRandom(request + 128);
    if (rc == kQVTSuccess) {
        const size_t answerSize = command == kCommandAuthorizeWithPIN ? 28 : 12;
        uint8_t answer[28] = {};
        rc = sendRequest(request, sizeof request, answer, answerSize);
        if (rc == kQVTSuccess) {
            const size_t cryptogramAt = command == kCommandAuthorizeWithPIN ? 20 : 4;
            NFData* pin = command == kCommandAuthorizeWithPIN ? kestros::nfc::NFDataCreateWithBytes(answer + 4, 16) : nullptr;
            NFData* made = kestros::nfc::NFDataCreateWithBytes(answer + cryptogramAt, 8);
            if (!made || (command == kCommandAuthorizeWithPIN && !pin)) {
                kestros::nfc::NFDataRelease(made);
                kestros::nfc::NFDataRelease(pin);
                rc = kQVTNoMemory;
            } else {
                *validation = readU32(answer);
                if (encryptedPIN && command == kCommandAuthorizeWithPIN) *encryptedPIN = pin;
                *cryptogram = made;
            }
        }
        std::memset(answer, 0, sizeof answer);
    }
    std::memset(request, 0, sizeof request);
    return rc;
}

}  // namespace

int32_t QVTGetHostChallenge(NFData** challenge) {
    if (!challenge) return kQVTBadArgument;
    if (int32_t rc = openConnection(); rc != kQVTSuccess) return rc;
    uint8_t request[kHeaderSize] = {};
    header(request, kCommandHostChallenge);
    uint8_t answer[8] = {};
    if (int32_t rc = sendRequest(request, sizeof request, answer, sizeof answer); rc != kQVTSuccess)
        return rc;
    *challenge = kestros::nfc::NFDataCreateWithBytes(answer, sizeof answer);
    return *challenge ? kQVTSuccess : kQVTNoMemory;
}

int32_t QVTAuthorize(uint32_t type, const NFData* handle, const NFData* seid, const NFData* challenge,
                     const NFData* responseFirstHalf, const NFData* responseSecondHalf, uint32_t* validation,
                     NFData** cryptogram) {
    return authorize(kCommandAuthorize, type, handle, seid, challenge, responseFirstHalf, responseSecondHalf,
                     validation, nullptr, cryptogram);
}

int32_t QVTAuthorizeWithPIN(uint32_t type, const NFData* handle, const NFData* seid, const NFData* challenge,
                            const NFData* responseFirstHalf, const NFData* responseSecondHalf, uint32_t* validation,
                            NFData** encryptedPIN, NFData** cryptogram) {
    return authorize(kCommandAuthorizeWithPIN, type, handle, seid, challenge, responseFirstHalf, responseSecondHalf,
                     validation, encryptedPIN, cryptogram);
}

int32_t QVTGetActivationTimeout(const NFData* seid, const NFData* challenge, const NFData* responseFirstHalf,
                                const NFData* responseSecondHalf, uint16_t* timeout, NFData** zez) {
    if (!fits(seid, kMaxSEID) || !exact(challenge, kHalfSize) || !exact(responseFirstHalf, kHalfSize) ||
        !exact(responseSecondHalf, kHalfSize) || !timeout || !zez)
        return kQVTBadArgument;
    if (int32_t rc = openConnection(); rc != kQVTSuccess) return rc;
    uint8_t request[64] = {};
    header(request, kCommandActivationTimeout);
    copyIn(request + 8, seid);
    copyIn(request + 32, challenge);
    copyIn(request + 40, responseFirstHalf);
    copyIn(request + 48, responseSecondHalf);
    int32_t rc = putHostRandom(request + 56);
    if (rc == kQVTSuccess) {
        uint8_t answer[10] = {};
        rc = sendRequest(request, sizeof request, answer, sizeof answer);
        if (rc == kQVTSuccess) {
            NFData* made = kestros::nfc::NFDataCreateWithBytes(answer + 2, 8);
            if (!made) {
                rc = kQVTNoMemory;
            } else {
                *timeout = uint16_t(answer[0] | answer[1] << 8);
                *zez = made;
            }
        }
    }
    std::memset(request, 0, sizeof request);
    return rc;
}

int32_t QVTGetAuthorizationRandom(const NFData* seid, NFData** authorizationRandom, NFData** zez) {
    if (!fits(seid, kMaxSEID) || !authorizationRandom || !zez) return kQVTBadArgument;
    if (int32_t rc = openConnection(); rc != kQVTSuccess) return rc;
    uint8_t request[40] = {};
    header(request, kCommandAuthorizationRandom);
    copyIn(request + 8, seid);
    int32_t rc = putHostRandom(request + 32);
    if (rc == kQVTSuccess) {
        uint8_t answer[24] = {};
        rc = sendRequest(request, sizeof request, answer, sizeof answer);
        if (rc == kQVTSuccess) {
            NFData* random = kestros::nfc::NFDataCreateWithBytes(answer, 16);
            NFData* made = kestros::nfc::NFDataCreateWithBytes(answer + 16, 8);
            if (!random || !made) {
                kestros::nfc::NFDataRelease(random);
                kestros::nfc::NFDataRelease(made);
                rc = kQVTNoMemory;
            } else {
                *authorizationRandom = random;
                *zez = made;
            }
        }
        std::memset(answer, 0, sizeof answer);
    }
    std::memset(request, 0, sizeof request);
    return rc;
}

int32_t QVTEffaceAuthorizationRandom() {
    if (int32_t rc = openConnection(); rc != kQVTSuccess) return rc;
    if (gHostRandomMode) return effaceAuthRandom();
    uint8_t request[kHeaderSize] = {};
    header(request, kCommandEffaceRandom);
    return sendRequest(request, sizeof request, nullptr, 0);
}

int32_t readAuthRandom(uint8_t* out) {
    if (!out) return kQVTBadArgument;
    if (isRestoreMode()) return readRandomDevice(out, kRandomSize) ? kQVTSuccess : kQVTFailure;
    if (!keychainReady()) return kQVTFailure;
    Value query = itemQuery({{gKeychain.kSecReturnData, Value(true)}});
    void* result = nullptr;
    int32_t status = gKeychain.copyMatching(&query, &result);
    if (status == 0) {
        std::unique_ptr<Value> found(static_cast<Value*>(result));
        if (!found || !found->isData() || found->dataValue().size() != kRandomSize) return kQVTFailure;
        std::memcpy(out, found->dataValue().data(), kRandomSize);
        return kQVTSuccess;
    }
    if (status != kItemNotFound) return kQVTFailure;
    uint8_t fresh[kRandomSize] = {};
    if (!readRandomDevice(fresh, sizeof fresh)) return kQVTFailure;
    Value item = itemQuery({{gKeychain.kSecValueData, Value::data(kestros::plist::Bytes(fresh, fresh + kRandomSize))},
                            {gKeychain.kSecAttrAccessible, Value(gKeychain.kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly)}});
    if (gKeychain.add(&item, nullptr) != 0) {
        std::memset(fresh, 0, sizeof fresh);
        return kQVTFailure;
    }
    std::memcpy(out, fresh, kRandomSize);
    std::memset(fresh, 0, sizeof fresh);
    return kQVTSuccess;
}

int32_t effaceAuthRandom() {
    if (isRestoreMode()) return kQVTSuccess;
    if (!keychainReady()) return kQVTFailure;
    Value query = itemQuery({});
    int32_t status = gKeychain.remove(&query);
    return status == 0 || status == kItemNotFound ? kQVTSuccess : kQVTFailure;
}

bool QVTIsHostRandomMode() { return gOpened && gHostRandomMode; }

void QVTResetForTesting() {
    if (gOpened) kernel::closeUserClient(gConnection);
    gConnection = 0;
    gOpened = false;
    gHostRandomMode = false;
    std::lock_guard lock(gOnce);
    if (gKeychain.library) ::dlclose(gKeychain.library);
    gKeychain = {};
    gKeychainSetUp = false;
    gEntitled = false;
    gEntitlementChecked = false;
}

}  // namespace tapnard
