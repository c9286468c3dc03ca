#include "kestros/security/FolderSignature.h"

#include <fstream>
#include <sstream>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/Digest.h"

namespace fs = std::filesystem;

namespace kestros::security::folder {

namespace {
// Signature files are a few hundred bytes; anything far larger is not ours.
constexpr uintmax_t kMaxSignatureFileBytes = 64 * 1024;

Result<Bytes> sealOf(const fs::path& folder) {
    // No executable: every file except the signature itself is sealed.
    return codesign::resourceSeal(folder, folder / "_CodeSignature");
}
}  // namespace

const char* verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Valid: return "valid";
        case Verdict::NotSigned: return "not signed";
        case Verdict::Malformed: return "malformed signature";
        case Verdict::Untrusted: return "signer not trusted";
        case Verdict::BadSignature: return "signature does not verify";
        case Verdict::Modified: return "contents changed after signing";
        case Verdict::Unreadable: return "folder cannot be read";
    }
    return "unknown";
}

Status sign(const fs::path& folder, const Key& privateKey) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Error::posix(ENOTDIR, folder.string());
    auto seal = sealOf(folder);
    if (!seal) return seal.error();
    auto signature = privateKey.sign(DigestAlgorithm::Sha256, *seal);
    if (!signature) return signature.error();
    plist::Dictionary d;
    d.set("Seal", plist::Value::data(*seal));
    d.set("Signature", plist::Value::data(*signature));
    d.set("Signer", plist::Value::data(privateKey.publicKeyDer()));
    fs::create_directories(folder / "_CodeSignature", ec);
    if (ec) return Error::posix(ec.value(), (folder / "_CodeSignature").string());
    return plist::writeFile(folder / kSignatureFile, d.freeze(), plist::Format::Xml);
}

Verdict verify(const fs::path& folder, std::span<const Key> trusted) {
    std::error_code ec;
    const fs::path file = folder / kSignatureFile;
    if (!fs::is_directory(folder, ec)) return Verdict::Unreadable;
    if (fs::is_symlink(folder / "_CodeSignature", ec) || fs::is_symlink(file, ec)) return Verdict::Malformed;
    if (!fs::exists(file, ec)) return Verdict::NotSigned;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxSignatureFileBytes) return Verdict::Malformed;
    auto value = plist::readFile(file);
    if (!value || !value->isDictionary()) return Verdict::Malformed;
    auto seal = value->getData("Seal");
    auto signature = value->getData("Signature");
    auto signer = value->getData("Signer");
    if (!seal || !signature || !signer) return Verdict::Malformed;
    const Key* key = nullptr;
    for (const auto& candidate : trusted)
        if (candidate.publicKeyDer() == *signer) key = &candidate;
    if (!key) return Verdict::Untrusted;
    if (!key->verify(DigestAlgorithm::Sha256, *seal, *signature)) return Verdict::BadSignature;
    auto now = sealOf(folder);
    if (!now) return Verdict::Unreadable;
    if (!constantTimeEqual(*now, *seal)) return Verdict::Modified;
    return Verdict::Valid;
}

Verdict verify(const fs::path& folder, std::string_view trustSet) {
    const auto keys = trustedKeys(trustSet);
    return verify(folder, std::span<const Key>(keys));
}

fs::path trustFolder(std::string_view trustSet) {
    return root::path("/System/Library/Kestros/Trust") / std::string(trustSet);
}

std::vector<Key> trustedKeys(std::string_view trustSet) {
    std::vector<Key> keys;
    if (trustSet.empty() || trustSet.find('/') != std::string_view::npos || trustSet.find("..") != std::string_view::npos)
        return keys;
    std::error_code ec;
    for (fs::directory_iterator it(trustFolder(trustSet), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".pem" || !it->is_regular_file(ec)) continue;
        if (it->file_size(ec) > kMaxSignatureFileBytes) continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        if (auto key = Key::publicKeyFromPem(text.str())) keys.push_back(*key);
    }
    return keys;
}

Status trustKey(std::string_view trustSet, std::string_view name, const Key& key) {
    if (trustSet.empty() || trustSet.find('/') != std::string_view::npos || name.empty() ||
        name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return Error::posix(EINVAL, "trust set or name");
    const fs::path dir = trustFolder(trustSet);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::posix(ec.value(), dir.string());
    const fs::path file = dir / (std::string(name) + ".pem");
    std::ofstream out(file, std::ios::trunc);
    out << key.publicKeyPem();
    out.close();
    if (!out) return Error::posix(EIO, file.string());
    return {};
}

}  // namespace kestros::security::folder
