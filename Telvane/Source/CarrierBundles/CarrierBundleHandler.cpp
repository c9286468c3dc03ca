#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Users.h"

namespace plist = kestros::plist;

const char* getBundleChangeTypeName(BundleChangeType type) {
    switch (type) {
        case BundleChangeType::kBundleChangeTypeUnknown: return "kBundleChangeTypeUnknown";
        case BundleChangeType::kBundleChangeTypeNoChange: return "kBundleChangeTypeNoChange";
        case BundleChangeType::kBundleChangeTypeUpdate: return "kBundleChangeTypeUpdate";
        case BundleChangeType::kBundleChangeTypeCarrierChange: return "kBundleChangeTypeCarrierChange";
        case BundleChangeType::kBundleChangeTypeInitialSetUp: return "kBundleChangeTypeInitialSetUp";
        case BundleChangeType::kBundleChangeTypeOverrideSwitch: return "kBundleChangeTypeOverrideSwitch";
        case BundleChangeType::kBundleChangeTypeSetupError: return "kBundleChangeTypeSetupError";
    }
    return "???";
}

CarrierBundleHandler& CarrierBundleHandler::instance() {
    static CarrierBundleHandler* handler = new CarrierBundleHandler();
    return *handler;
}

std::string CarrierBundleHandler::getBundleDirectory(BundleType type) const {
    const char* folder = nullptr;
    switch (type) {
        case BundleType::kCarrier: folder = "Carrier Bundle.bundle"; break;
        case BundleType::kCarrier2: folder = "Carrier2Bundle.bundle"; break;
        case BundleType::kOperator: folder = "Operator Bundle.bundle"; break;
        case BundleType::kBootstrap: folder = "CarrierBootstrap.bundle"; break;
        case BundleType::kDefault: folder = "CarrierDefault.bundle"; break;
    }
    if (!folder) return {};
    // Looked up on every call: the device root (and so the home folder) may change under tests.
    auto mobile = kestros::root::user("mobile");
    if (!mobile) return {};
    return mobile->home.string() + "/Library/" + folder;
}

bool isSafeBundleFileName(std::string_view name) {
    if (name.empty() || name == ".") return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    return true;
}

std::optional<std::string> joinBundleFile(const std::string& folder, std::string_view name) {
    if (folder.empty() || !isSafeBundleFileName(name)) return std::nullopt;
    return folder + "/" + std::string(name);
}

std::optional<plist::Value> readPlistDictionaryFile(const std::string& path) {
    const fku::StaticLogger log = makeStaticLogger("cb.network");
    if (path.empty()) {
        log.logf(fku::level::kNotice, "Failed to get the URL for the file %s", path.c_str());
        return std::nullopt;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBundleFileBytes) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    auto value = plist::readFile(path);
    if (!value) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        log.write(fku::level::kNotice, "The root of the file is not a dictionary: " + path);
        return std::nullopt;
    }
    return std::move(*value);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool writeDictionaryToFile(const plist::Value* dictionary, const std::string& path, unsigned mode) {
    if (!dictionary || !dictionary->isDictionary() || path.empty()) return false;
    auto bytes = plist::encodeBinary(*dictionary);
    if (!bytes) return false;
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The mode is set explicitly: the umask must not widen or narrow it.
    bool ok = ::fchmod(fd, mode) == 0;
    const uint8_t* p = bytes->data();
    size_t left = bytes->size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int removeFileAtPath(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}
