/*
 * Signs and validates Mach-O executables and bundles through a property-list blob kept in each
 * slice. Signing hashes a bundle's resources into a seal, hashes each slice apart from its
 * signature, packs both with identifier and entitlements into a payload, and signs the payload
 * bytes when an identity is given. Validation parses the blob, compares the digest, checks
 * certificate and payload signature, then recomputes the seal. An authority has to be in the
 * anchors file, where trustAuthority puts it, before identities it issued validate.
 */
#include "kestros/security/CodeSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/MachO.h"

namespace kestros::security::codesign {

namespace fs = std::filesystem;
using plist::Value;

namespace {

constexpr const char* kDomain = "KestrosCodeSignatureErrorDomain";
// Opens each blob. The layout is these 4 bytes, a 4-byte body length, then the body as a binary
// property list.
constexpr uint8_t kBlobMagic[4] = {'K', 'S', 'G', '1'};
// Executables larger than this are not read: nothing the device installs comes near it.
constexpr uint64_t kMaxExecutable = uint64_t(512) << 20;

Error codeError(uint32_t code, std::string what) { return Error(kDomain, int64_t(code), std::move(what)); }

// Folds an error into the single number validate returns. Errors of this module keep their code,
// errno values go through posixCode, and those of other domains become kErrGeneric.
uint32_t codeOf(const Error& e) {
    if (e.domain() == kDomain) return uint32_t(e.code());
    if (e.domain() == Error::kPosixDomain) return posixCode(int(e.code()));
    return kErrGeneric;
}

fs::path anchorsPath() { return root::path("/System/Library/Kestros/CodeSigning/Anchors.plist"); }

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The size is
// taken once from the open descriptor, so a file that shrinks during the read gives EIO, not a
// short buffer.
Result<Bytes> readWhole(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error::posix(errno, "open " + p.string());
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno ? errno : EINVAL;
        ::close(fd);
        return Error::posix(S_ISREG(st.st_mode) ? e : EINVAL, "not a regular file: " + p.string());
    }
    // Tested before the buffer is allocated. Resources hashed for the seal are read here too, so
    // one above 536870912 bytes makes the seal fail.
    if (uint64_t(st.st_size) > kMaxExecutable) {
        ::close(fd);
        return Error::posix(EFBIG, "executable too large: " + p.string());
    }
    Bytes b(size_t(st.st_size));
    size_t got = 0;
    while (got < b.size()) {
        ssize_t n = ::read(fd, b.data() + got, b.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return Error::posix(e, "read " + p.string());
        }
        got += size_t(n);
    }
    ::close(fd);
    return b;
}

Bytes encodeOrEmpty(const Value& v) {
    auto b = plist::encodeBinary(v);
    return b ? std::move(*b) : Bytes{};
}

// The name comes from the bundle's own Info.plist, so it must be a single path component: "Relay"
// is accepted, "../Relay" is refused for its slash. Callers choose the error for a missing result:
// sign reports kErrMalformed, validate kErrNotSigned.
std::optional<fs::path> bundleExecutable(const fs::path& bundle) {
    auto info = plist::readFile(bundle / "Info.plist");
    if (!info || !info->isDictionary()) return std::nullopt;
    auto name = info->getString("CFBundleExecutable");
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos)
        return std::nullopt;
    return bundle / *name;
}

struct Anchor {
    std::string name;
    Bytes publicKey;
    bool maker = false;
};

// A missing or undecodable file gives an empty list, and with it checkCertificate trusts nobody.
// Entries without a name or key are skipped, and a missing Maker counts as false.
std::vector<Anchor> loadAnchors() {
    std::vector<Anchor> out;
    auto v = plist::readFile(anchorsPath());
    if (!v || !v->isArray()) return out;
    for (const auto& e : v->elements()) {
        auto name = e.getString("Name");
        auto key = e.getData("PublicKey");
        if (!name || !key) continue;
        out.push_back({*name, *key, e.getBool("Maker").value_or(false)});
    }
    return out;
}

// The subject and maker flag of a certificate that an anchor signed, verifying its signature.
Result<std::pair<std::string, bool>> checkCertificate(const Value& cert, std::optional<Key>* subjectKey) {
    auto tbs = cert.getData("TBS");
    auto sig = cert.getData("Signature");
    if (!tbs || !sig) return codeError(kErrMalformed, "certificate without TBS or signature");
    // Decoded from the very bytes the signature is checked on. The fields mean nothing until an
    // anchor's key has verified those bytes below.
    auto body = plist::decodeBinary(*tbs);
    if (!body || !body->isDictionary()) return codeError(kErrMalformed, "certificate body does not decode");
    auto subject = body->getString("Subject");
    auto issuer = body->getString("Issuer");
    auto spki = body->getData("PublicKey");
    if (!subject || !issuer || !spki) return codeError(kErrMalformed, "certificate body incomplete");
    for (const auto& a : loadAnchors()) {
        // The issuer name only selects candidates; the key decides. A candidate whose key does not
        // decode or verify is passed over, so a later anchor of the same name still gets its turn.
        if (a.name != *issuer) continue;
        auto issuerKey = Key::publicKeyFromDer(a.publicKey);
        if (!issuerKey) continue;
        if (!issuerKey->verify(DigestAlgorithm::Sha256, *tbs, *sig)) continue;
        auto k = Key::publicKeyFromDer(*spki);
        if (!k) return codeError(kErrMalformed, "certificate key does not decode");
        // Set only on success, so the caller may use the key only after checking the result.
        subjectKey->emplace(*k);
        return std::pair<std::string, bool>(*subject, a.maker);
    }
    return codeError(kErrUntrusted, "certificate not issued by a trusted authority");
}

}  // namespace

// Sets the two bits above a 14-bit field that holds the errno: 2 becomes 49152 + 2 = 49154. The
// mask keeps a large value from spilling into those bits.
uint32_t posixCode(int err) { return (3u << 14) | (uint32_t(err) & 0x3FFF); }

// Other codes, those made by posixCode among them, give an empty string.
std::string errorText(uint32_t code) {
    switch (code) {
        case kErrGeneric: return "The code signature could not be validated";
        case kErrNotSigned: return "The code object is not signed at all";
        case kErrMalformed: return "The signature data is malformed";
        case kErrCodeModified: return "The code has been modified after it was signed";
        case kErrBadSignature: return "The signature does not verify";
        case kErrUntrusted: return "The signer is not trusted";
        case kErrAdhocNotAllowed: return "Ad-hoc signatures are not allowed";
        case kErrResourcesModified: return "A sealed resource is missing or invalid";
        case kErrInconsistentSlices: return "The slices of the executable carry different signatures";
        default: return {};
    }
}

// Each call makes a new key, so an authority that is to be used again must be kept through
// authorityToValue.
Result<Authority> createAuthority(std::string name, bool maker) {
    auto key = Key::generateEcP256();
    if (!key) return key.error();
    return Authority{std::move(name), *key, maker};
}

// The authority signs the encoded body, and the certificate stores exactly those bytes as TBS.
// Encoding the dictionary again at check time could give other bytes and break the signature.
Result<SigningIdentity> issueIdentity(const Authority& authority, std::string subject) {
    auto key = Key::generateEcP256();
    if (!key) return key.error();
    Value tbsValue = Value::dictionary({{"Subject", Value(subject)},
                                        {"Issuer", Value(authority.name)},
                                        {"PublicKey", Value::data(key->publicKeyDer())}});
    auto tbs = plist::encodeBinary(tbsValue);
    if (!tbs) return tbs.error();
    auto sig = authority.key.sign(DigestAlgorithm::Sha256, *tbs);
    if (!sig) return sig.error();
    Value cert = Value::dictionary({{"TBS", Value::data(*tbs)}, {"Signature", Value::data(*sig)}});
    return SigningIdentity{*key, cert, subject};
}

// Entries with the same name are left out before the new one is appended, so trusting an authority
// again replaces its key instead of adding a second. Only the public key is written.
Status trustAuthority(const Authority& authority) {
    plist::Array anchors;
    if (auto v = plist::readFile(anchorsPath()); v && v->isArray())
        for (const auto& e : v->elements())
            if (e.getString("Name") != authority.name) anchors.append(e);
    anchors.append(Value::dictionary({{"Name", Value(authority.name)},
                                      {"PublicKey", Value::data(authority.key.publicKeyDer())},
                                      {"Maker", Value(authority.maker)}}));
    std::error_code ec;
    fs::create_directories(anchorsPath().parent_path(), ec);
    return plist::writeFile(anchorsPath(), anchors.freeze(), plist::Format::Xml);
}

// The result contains the private key as PEM, unlike the anchors entry, so it must be stored as a
// secret.
Value authorityToValue(const Authority& a) {
    return Value::dictionary({{"Name", Value(a.name)},
                              {"Maker", Value(a.maker)},
                              {"PrivateKey", Value(a.key.privateKeyPem().valueOr(""))}});
}

Result<Authority> authorityFromValue(const Value& v) {
    auto name = v.getString("Name");
    auto pem = v.getString("PrivateKey");
    if (!name || !pem) return codeError(kErrMalformed, "authority without name or key");
    auto key = Key::privateKeyFromPem(*pem);
    if (!key) return key.error();
    return Authority{*name, *key, v.getBool("Maker").value_or(false)};
}

// Carries the private key next to the certificate, so this value is a secret too.
Value identityToValue(const SigningIdentity& i) {
    return Value::dictionary({{"Subject", Value(i.subject)},
                              {"Certificate", i.certificate},
                              {"PrivateKey", Value(i.key.privateKeyPem().valueOr(""))}});
}

// Checks that the parts are present and the key decodes; whether the certificate is trusted is
// left to validate.
Result<SigningIdentity> identityFromValue(const Value& v) {
    auto subject = v.getString("Subject");
    auto pem = v.getString("PrivateKey");
    auto cert = v.getDictionary("Certificate");
    if (!subject || !pem || !cert) return codeError(kErrMalformed, "identity incomplete");
    auto key = Key::privateKeyFromPem(*pem);
    if (!key) return key.error();
    return SigningIdentity{*key, *cert, *subject};
}

// Hashes a sorted list of the bundle's files and links into one digest. The executable is left out
// because the seal is stored inside it and would otherwise change its own input; _CodeSignature is
// left out as well. Directories add no item of their own.
Result<Bytes> resourceSeal(const fs::path& bundle, const fs::path& executable) {
    std::vector<std::pair<std::string, std::string>> items;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    if (ec) return Error::posix(ec.value(), "walk " + bundle.string());
    for (; it != end; it.increment(ec)) {
        if (ec) return Error::posix(ec.value(), "walk " + bundle.string());
        const fs::path& p = it->path();
        std::string rel = fs::relative(p, bundle, ec).generic_string();
        if (p == executable || rel == "_CodeSignature" || rel.starts_with("_CodeSignature/")) {
            // Passing over the entry alone would still let the walk descend into the directory.
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) {
            // A link counts by its target text, not by the content it leads to. The "l:" and "f:"
            // prefixes keep a link from passing for a file.
            items.emplace_back("l:" + rel, fs::read_symlink(p, ec).string());
        } else if (it->is_regular_file(ec)) {
            auto data = readWhole(p);
            if (!data) return data.error();
            items.emplace_back("f:" + rel, hexEncode(sha256(*data)));
        }
    }
    // Directory order is unspecified, so without sorting the same bundle could give different
    // digests.
    std::sort(items.begin(), items.end());
    Hasher h(DigestAlgorithm::Sha256);
    for (const auto& [name, digest] : items) {
        h.update(name);
        // A path cannot contain NUL, so this marks where the name ends. The explicit length is
        // needed because a plain "\0" would count as an empty string.
        h.update(std::string_view("\0", 1));
        h.update(digest);
        h.update("\n");
    }
    return h.finish();
}

// Signs each slice on its own, since each has its own digest, while identifier, entitlements and
// seal are the same in all of them, as validate requires. Without an identity the blob has neither
// signature nor certificate, which makes it ad-hoc. The input is not changed; the new file is
// returned.
Result<Bytes> signExecutable(std::span<const uint8_t> file, const SignOptions& options,
                             std::optional<Bytes> seal) {
    auto ranges = macho::slicesOf(file);
    if (!ranges) return ranges.error();
    // CA FE BA BE opens a fat file. A fat file with a single slice stays fat, because this flag
    // and not the slice count picks the output form.
    bool fat = file.size() >= 4 && file[0] == 0xCA && file[1] == 0xFE && file[2] == 0xBA && file[3] == 0xBE;
    std::vector<Bytes> signedSlices;
    std::vector<std::pair<int32_t, int32_t>> types;
    for (const auto& r : *ranges) {
        auto slice = file.subspan(r.offset, r.size);
        // Sign over the slice with an empty blob, so that the digest does not depend on an old one.
        auto bare = macho::replaceSignature(slice, {});
        if (!bare) return bare.error();
        auto digest = macho::signatureAgnosticDigest(*bare);
        if (!digest) return digest.error();
        plist::Dictionary payload;
        payload.set("Identifier", Value(options.identifier));
        payload.set("Entitlements", options.entitlements.value_or(Value::dictionary({})));
        payload.set("CodeDigest", Value::data(*digest));
        // Placed inside the payload so that the signature covers the seal as well.
        if (seal) payload.set("ResourceSeal", Value::data(*seal));
        auto payloadBytes = plist::encodeBinary(payload.freeze());
        if (!payloadBytes) return payloadBytes.error();
        plist::Dictionary outer;
        outer.set("Payload", Value::data(*payloadBytes));
        if (options.identity) {
            // Signs the encoded payload that is stored in the blob, so validation can verify those
            // bytes as they stand.
            auto sig = options.identity->key.sign(DigestAlgorithm::Sha256, *payloadBytes);
            if (!sig) return sig.error();
            outer.set("Signature", Value::data(*sig));
            outer.set("Certificate", options.identity->certificate);
        }
        Bytes body = encodeOrEmpty(outer.freeze());
        Bytes blob(kBlobMagic, kBlobMagic + 4);
        uint32_t n = uint32_t(body.size());
        // The length is in host byte order and parseBlob reads it the same way; on a little-endian
        // host a body of 300 bytes is written as 2C 01 00 00.
        blob.insert(blob.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
        blob.insert(blob.end(), body.begin(), body.end());
        auto withSig = macho::replaceSignature(*bare, blob);
        if (!withSig) return withSig.error();
        signedSlices.push_back(std::move(*withSig));
        types.emplace_back(r.cpuType, r.cpuSubtype);
    }
    if (!fat) return std::move(signedSlices.front());
    return macho::buildFat(signedSlices, types);
}

// For a directory the resources are sealed first and the executable signed after, so resources
// must be in their final state by then: a later change makes validate return
// kErrResourcesModified. A plain file gets no seal.
Status sign(const fs::path& path, const SignOptions& options) {
    std::error_code ec;
    fs::path exe = path;
    std::optional<Bytes> seal;
    if (fs::is_directory(path, ec)) {
        auto e = bundleExecutable(path);
        if (!e) return codeError(kErrMalformed, "bundle without a usable CFBundleExecutable: " + path.string());
        exe = *e;
        auto s = resourceSeal(path, exe);
        if (!s) return s.error();
        seal = std::move(*s);
    }
    auto bytes = readWhole(exe);
    if (!bytes) return bytes.error();
    auto signedBytes = signExecutable(*bytes, options, seal);
    if (!signedBytes) return signedBytes.error();
    // The file is replaced by a new one, so the old mode, execute bits included, has to be passed
    // on.
    auto mode = mode_t(fs::status(exe, ec).permissions()) & 07777;
    return root::writeFileAtomically(
        exe, std::string_view(reinterpret_cast<const char*>(signedBytes->data()), signedBytes->size()), mode);
}

// Checks form only: nothing here proves who signed or that the code matches. An empty span means
// not signed, while any other defect is malformed, so callers can tell the two apart.
Result<ParsedBlob> parseBlob(std::span<const uint8_t> blob) {
    if (blob.empty()) return codeError(kErrNotSigned, "no signature");
    if (blob.size() < 8 || std::memcmp(blob.data(), kBlobMagic, 4) != 0)
        return codeError(kErrMalformed, "not a signature blob");
    uint32_t n;
    std::memcpy(&n, blob.data() + 4, 4);
    // The subtraction cannot wrap, as at least 8 bytes were required above. With a 108-byte blob,
    // n may be at most 100.
    if (n > blob.size() - 8) return codeError(kErrMalformed, "signature blob length past its end");
    auto outer = plist::decodeBinary(blob.subspan(8, n));
    if (!outer || !outer->isDictionary()) return codeError(kErrMalformed, "signature blob does not decode");
    ParsedBlob p;
    auto payload = outer->getData("Payload");
    if (!payload) return codeError(kErrMalformed, "signature blob without payload");
    p.payload = *payload;
    p.signature = outer->getData("Signature");
    p.certificate = outer->getDictionary("Certificate");
    // Either both are present or neither is, which lets validate read the signature once it has
    // seen a certificate.
    if (p.signature.has_value() != p.certificate.has_value())
        return codeError(kErrMalformed, "signature without certificate or the reverse");
    auto inner = plist::decodeBinary(p.payload);
    if (!inner || !inner->isDictionary()) return codeError(kErrMalformed, "payload does not decode");
    auto id = inner->getString("Identifier");
    auto digest = inner->getData("CodeDigest");
    // 32 bytes is the length of a SHA-256 digest.
    if (!id || !digest || digest->size() != 32) return codeError(kErrMalformed, "payload incomplete");
    p.identifier = *id;
    p.codeDigest = *digest;
    p.entitlements = inner->getDictionary("Entitlements").value_or(Value::dictionary({}));
    p.resourceSeal = inner->getData("ResourceSeal");
    return p;
}

// Returns 0 when valid, else the code of the first check that fails. info may be null and is
// written only on success.
uint32_t validate(const fs::path& path, const ValidateOptions& options, ValidationInfo* info) {
    std::error_code ec;
    fs::path exe = path;
    bool bundle = false;
    if (fs::is_directory(path, ec)) {
        auto e = bundleExecutable(path);
        if (!e) return kErrNotSigned;
        exe = *e;
        bundle = true;
    }
    // Read once, so the digest, the blob and the signature are all judged on the same bytes even
    // if the file is replaced meanwhile.
    auto bytes = readWhole(exe);
    if (!bytes) return codeOf(bytes.error());
    auto ranges = macho::slicesOf(*bytes);
    if (!ranges) return kErrMalformed;
    if (ranges->empty()) return kErrNotSigned;
    ValidationInfo out;
    std::optional<Bytes> seal;
    bool first = true;
    for (const auto& r : *ranges) {
        std::span<const uint8_t> slice(bytes->data() + r.offset, r.size);
        auto layout = macho::parseSlice(slice);
        if (!layout) return kErrMalformed;
        auto blob = parseBlob(slice.subspan(layout->signatureOffset, layout->signatureSize));
        if (!blob) return codeOf(blob.error());
        auto digest = macho::signatureAgnosticDigest(slice);
        if (!digest) return kErrMalformed;
        // Comes before the certificate, so altered code is reported as modified whoever signed it.
        // This check also applies to ad-hoc signatures.
        if (!constantTimeEqual(*digest, blob->codeDigest)) return kErrCodeModified;
        std::optional<std::string> subject;
        bool maker = false;
        if (blob->certificate) {
            std::optional<Key> key;
            auto cert = checkCertificate(*blob->certificate, &key);
            if (!cert) return codeOf(cert.error());
            // checkCertificate has shown that an anchor vouches for this key; this shows that the
            // key signed this payload. Both are needed, since a certificate can be copied from
            // another executable.
            if (!key->verify(DigestAlgorithm::Sha256, blob->payload, *blob->signature)) return kErrBadSignature;
            subject = cert->first;
            maker = cert->second;
        } else if (!options.allowAdhoc) {
            return kErrAdhocNotAllowed;
        }
        // The first slice sets the reference. Later ones must match its identifier, subject,
        // entitlements and seal, so the answer does not depend on which slice the device runs.
        if (first) {
            out.identifier = blob->identifier;
            out.entitlements = blob->entitlements;
            out.certificateSubject = subject;
            out.makerSigned = maker;
            seal = blob->resourceSeal;
            first = false;
        } else if (out.identifier != blob->identifier || out.certificateSubject != subject ||
                   !(out.entitlements == blob->entitlements) || seal != blob->resourceSeal) {
            return kErrInconsistentSlices;
        }
    }
    // Runs only when path is the bundle directory; given the executable itself, resources are not
    // examined. signatureOnly skips the walk, which reads every sealed file.
    if (bundle && !options.signatureOnly) {
        auto now = resourceSeal(path, exe);
        // A bundle whose signature holds no seal fails here too, as does one whose resources
        // cannot be read.
        if (!now || !seal || !constantTimeEqual(*now, *seal)) {
            if (options.logResourceErrors)
                KESTROS_LOG(log::kErr, "{}: a sealed resource is missing or invalid", path.string());
            return kErrResourcesModified;
        }
    }
    if (info) *info = std::move(out);
    return 0;
}

}  // namespace kestros::security::codesign
