#include "Telvane/Source/CarrierBundles/CarrierBundleDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "kestros/base/Strings.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"
#include "kestros/security/RsaDigest.h"

namespace plist = kestros::plist;
namespace sec = kestros::security;

namespace {
constexpr const char* kSignatureKey = "signature";

void putLength(sec::Hasher& h, uint32_t n) {
    const uint8_t b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    h.update(std::span<const uint8_t>(b, 4));
}

void putBytes(sec::Hasher& h, std::span<const uint8_t> bytes) {
    putLength(h, static_cast<uint32_t>(bytes.size()));
    h.update(bytes);
}

// A text that is not UTF-8 in full has no encoding: the digest fails.
bool putString(sec::Hasher& h, const std::string& s) {
    if (!kestros::strings::isValidUtf8(s)) return false;
    putBytes(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    return true;
}

size_t numberSize(plist::NumberKind k) {
    switch (k) {
        case plist::NumberKind::Char:
        case plist::NumberKind::UChar: return 1;
        case plist::NumberKind::Short:
        case plist::NumberKind::UShort: return 2;
        case plist::NumberKind::Int:
        case plist::NumberKind::UInt:
        case plist::NumberKind::Long:
        case plist::NumberKind::ULong: return 4;
        case plist::NumberKind::LongLong:
        case plist::NumberKind::ULongLong: return 8;
        default: return 0;
    }
}

bool encode(sec::Hasher& h, const plist::Value& v, int depth);

bool encodeAs(sec::Hasher& h, const plist::Value& v, plist::Type type, int depth) {
    if (depth > 64) return false;  // a list from the network may nest without end
    switch (type) {
        case plist::Type::String:
            if (!v.isString()) return false;
            return putString(h, v.stringValue());
        case plist::Type::Number: {
            if (!v.isNumber() || plist::isFloatKind(v.numberKind())) return false;
            const size_t size = numberSize(v.numberKind());
            if (!size) return false;
            putLength(h, static_cast<uint32_t>(size));
            const uint64_t bits = plist::isUnsignedKind(v.numberKind()) ? v.asUInt64() : static_cast<uint64_t>(v.asInt64());
            uint8_t b[8];
            for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * (size - 1 - i)));
            h.update(std::span<const uint8_t>(b, size));
            return true;
        }
        case plist::Type::Bool: {
            if (!v.isBool()) return false;
            const uint8_t b = v.boolValue() ? 1 : 0;
            h.update(std::span<const uint8_t>(&b, 1));
            return true;
        }
        case plist::Type::Data:
            if (!v.isData()) return false;
            putBytes(h, v.dataValue());
            return true;
        case plist::Type::Date: {
            if (!v.isDate()) return false;
            auto xml = plist::encodeXml(v);
            if (!xml) return false;
            putBytes(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml->data()), xml->size()));
            return true;
        }
        case plist::Type::Array: {
            if (!v.isArray()) return false;
            auto elements = v.elements();
            if (elements.empty()) return true;
            const plist::Type first = elements.front().type();
            std::vector<plist::Value> items(elements.begin(), elements.end());
            if (first == plist::Type::String || first == plist::Type::Number || first == plist::Type::Date) {
                for (const auto& e : items)
                    if (e.type() != first) return false;
                std::stable_sort(items.begin(), items.end(), [first](const plist::Value& a, const plist::Value& b) {
                    if (first == plist::Type::String) return a.stringValue() < b.stringValue();
                    if (first == plist::Type::Date) return a.dateValue() < b.dateValue();
                    // Exact for every 64-bit integer, signed or not (a double is not above 2^53).
                    auto wide = [](const plist::Value& n) {
                        return plist::isUnsignedKind(n.numberKind()) ? static_cast<__int128>(n.asUInt64())
                                                                     : static_cast<__int128>(n.asInt64());
                    };
                    return wide(a) < wide(b);
                });
            } else if (first != plist::Type::Bool && first != plist::Type::Data && first != plist::Type::Array &&
                       first != plist::Type::Dictionary) {
                return false;
            }
            for (const auto& e : items)
                if (!encodeAs(h, e, first, depth + 1)) return false;
            return true;
        }
        case plist::Type::Dictionary: {
            if (!v.isDictionary()) return false;
            std::vector<const plist::Entry*> entries;
            for (const auto& e : v.entries())
                if (e.first != kSignatureKey) entries.push_back(&e);
            std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const auto* e : entries) {
                if (!putString(h, e->first)) return false;
                const plist::Type t = e->second.type();
                if (t == plist::Type::Null || t == plist::Type::Uid) continue;  // skipped, its key still written
                if (!encodeAs(h, e->second, t, depth + 1)) return false;
            }
            return true;
        }
        default: return false;
    }
}

bool encode(sec::Hasher& h, const plist::Value& v, int depth) { return encodeAs(h, v, v.type(), depth); }
}  // namespace

std::pair<int, Sha1Digest> computeDictionaryDigest(const plist::Value& dictionary) {
    Sha1Digest out{};
    if (!dictionary.isDictionary()) return {-1, out};
    sec::Hasher h(sec::DigestAlgorithm::Sha1);
    if (!encode(h, dictionary, 0)) return {-1, out};
    const auto bytes = h.finish();
    std::copy_n(bytes.begin(), 20, out.begin());
    return {0, out};
}

bool verifyBundleSignature(const uint8_t* digest, size_t digestLength, const uint8_t* signature, size_t signatureLength) {
    if (!digest || !signature) return false;
    std::ifstream in(kestros::root::path("/System/Library/Kestros/Trust") / kVersionsSignerKeyFile, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), {});
    if (der.empty() || der.size() > 16384) return false;
    auto key = sec::rsaPublicKeyFromPkcs1Der(der);
    if (!key) return false;
    return sec::verifyRsaSha1Digest(*key, std::span<const uint8_t>(digest, digestLength),
                                    std::span<const uint8_t>(signature, signatureLength));
}

std::pair<int, Sha1Digest> computeFileDigest(const std::string& path) {
    namespace klog = kestros::log;
    Sha1Digest out{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        klog::syslog(klog::kNotice, "Error CB1\n");
        return {-1, out};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        klog::syslog(klog::kNotice, "Error CB2\n");
        ::close(fd);
        return {-1, out};
    }
    // Streamed through one fixed buffer, up to the size the status gave.
    sec::Hasher h(sec::DigestAlgorithm::Sha1);
    uint8_t buffer[4096];
    uint64_t remaining = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, remaining));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            klog::syslog(klog::kNotice, "Error CB3\n");
            ::close(fd);
            return {-1, out};
        }
        if (n == 0) break;  // the file ended early
        h.update(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        remaining -= static_cast<uint64_t>(n);
    }
    const auto bytes = h.finish();
    std::copy_n(bytes.begin(), 20, out.begin());
    ::close(fd);
    return {0, out};
}

bool verifySignedDictionary(const plist::Value& dictionary) {
    auto signature = dictionary.getData(kSignatureKey);
    if (!signature) return false;
    plist::Dictionary copy(dictionary);
    copy.remove(kSignatureKey);
    auto [status, digest] = computeDictionaryDigest(copy.freeze());
    if (status != 0) return false;
    return verifyBundleSignature(digest.data(), digest.size(), signature->data(), signature->size());
}
