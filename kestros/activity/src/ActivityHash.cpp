#include "kestros/activity/ActivityHash.h"

#include <array>
#include <map>
#include <mutex>

#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/base/Singleton.h"
#include "kestros/security/Digest.h"

namespace kestros::activity {

namespace {

using Key = std::array<uint8_t, kAdvertisementHashSize>;

bool validKind(int kind) { return kind >= 1 && kind <= 5; }

// Team-and-type and notification hashes look up to a key that the app registry maps. A string
// that was registered is its own key; any other hash of these kinds gets a key made from its bytes
// alone, so that what was stored under it (the dynamic-activity store) is found again after a
// restart, and so that an app's ever-new strings do not pile up in the table.
bool keyedByBytes(int kind) {
    return kind == int(AdvertisementHashKind::TeamAndType) || kind == int(AdvertisementHashKind::Notification);
}

std::string keyFromBytes(const std::array<uint8_t, kAdvertisementHashSize>& k) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    for (uint8_t b : k) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

// Hash bytes with the debug value cleared: what identifies the string.
std::optional<Key> keyOf(const Bytes& bytes) {
    if (bytes.size() < kAdvertisementHashSize) return std::nullopt;
    int kind = bytes[0] >> 5;
    if (!validKind(kind)) return std::nullopt;
    Key k;
    std::copy_n(bytes.begin(), kAdvertisementHashSize, k.begin());
    if (kind == int(AdvertisementHashKind::Debug)) k[kAdvertisementHashSize - 1] = 0;
    return k;
}

Key compute(int kind, const std::string& string) {
    // A fixed prefix keeps these hashes apart from any other use of SHA-256 on the same text.
    std::string input = "kestros.activity.advertisement-hash";
    input += char(0);
    input += char(kind);
    input += string;
    auto digest = security::sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    Key k;
    std::copy_n(digest.begin(), kAdvertisementHashSize, k.begin());
    k[0] = uint8_t((kind << 5) | (k[0] & 0x1f));
    if (kind == int(AdvertisementHashKind::Debug)) k[kAdvertisementHashSize - 1] = 0;
    return k;
}

struct Table {
    std::mutex m;
    std::map<Key, std::string> strings;
    void add(const Key& k, const std::string& s) {
        std::lock_guard l(m);
        strings.emplace(k, s);  // on a (53-bit) collision the first string stays
    }
    void builtIns() {
        add(compute(int(AdvertisementHashKind::Debug), kDebugPingString), kDebugPingString);
        add(compute(int(AdvertisementHashKind::Debug), kDebugPongString), kDebugPongString);
        add(compute(int(AdvertisementHashKind::TypeIdentifier), kFetchSamplePayloadString), kFetchSamplePayloadString);
    }
};

Table& table() {
    static Table* t = [] {
        auto* t = new Table();
        t->builtIns();
        // Each test starts from a device that knows only the built-in strings.
        registerSingletonReset([] { resetAdvertisementStringsForTests(); });
        return t;
    }();
    return *t;
}

}  // namespace

std::string advertisementString(const std::string& teamIdentifier, const std::string& activityType) {
    return teamIdentifier + ":" + activityType;
}

std::optional<Bytes> advertisementHash(int kind, const std::string& string) {
    if (!validKind(kind)) return std::nullopt;
    Key k = compute(kind, string);
    if (!keyedByBytes(kind)) table().add(k, string);
    return Bytes(k.begin(), k.end());
}

Bytes debugAdvertisementHash(const std::string& string, uint8_t debugValue) {
    Bytes b = *advertisementHash(int(AdvertisementHashKind::Debug), string);
    b[kAdvertisementHashSize - 1] = debugValue;
    return b;
}

std::optional<int> advertisementHashKind(const Bytes& bytes) {
    if (!keyOf(bytes)) return std::nullopt;
    return bytes[0] >> 5;
}

bool advertisementHashesMatch(const Bytes& a, const Bytes& b) {
    auto ka = keyOf(a), kb = keyOf(b);
    return ka && kb && *ka == *kb;
}

std::optional<std::string> advertisementLookupString(const Bytes& bytes) {
    auto k = keyOf(bytes);
    if (!k) return std::nullopt;
    // The device's installed apps teach the table their strings when the registry is first read;
    // a lookup before anything else read it must still find them.
    (void)KRApplicationRegistry::shared();
    auto& t = table();
    std::lock_guard l(t.m);
    auto it = t.strings.find(*k);
    if (it != t.strings.end()) return it->second;
    if (keyedByBytes((*k)[0] >> 5)) return keyFromBytes(*k);
    return std::nullopt;
}

std::optional<uint8_t> advertisementDebugValue(const Bytes& bytes) {
    if (advertisementHashKind(bytes) != int(AdvertisementHashKind::Debug)) return std::nullopt;
    return bytes[kAdvertisementHashSize - 1];
}

bool registerAdvertisementString(int kind, const std::string& string) {
    if (!validKind(kind)) return false;
    table().add(compute(kind, string), string);
    return true;
}

void resetAdvertisementStringsForTests() {
    auto& t = table();
    {
        std::lock_guard l(t.m);
        t.strings.clear();
    }
    t.builtIns();
}

}  // namespace kestros::activity
