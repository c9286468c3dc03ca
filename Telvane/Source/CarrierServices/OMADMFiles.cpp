#include "Telvane/Source/CarrierServices/OMADMFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/root/Root.h"

namespace fs = std::filesystem;

namespace {
fku::StaticLogger logger() { return makeStaticLogger("dm"); }

std::optional<std::vector<char>> readAll(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

fs::path omadmDirectory() {
    const char* home = GetWirelessUserDirectory();
    if (!home || !*home) return {};
    return kestros::root::path(std::string(home) + "/Library/omadm");
}

OMADMTreePaths OMADMTreePaths::defaults() {
    fs::path dir = omadmDirectory();
    return {kestros::root::path("/var/mobile/Library/Carrier Bundle.bundle/tree.xml"), dir / "tree.xml",
            dir / "tree.xml.proto"};
}

std::optional<fs::path> canonicalDMFilePath(const std::string& devicePath, const fs::path& dir) {
    if (dir.empty() || devicePath.empty() || devicePath.front() != '/') return std::nullopt;
    for (const auto& part : fs::path(devicePath)) {
        if (part == "." || part == "..") return std::nullopt;
    }
    const fs::path base = dir.lexically_normal();
    const fs::path host = kestros::root::path(devicePath).lexically_normal();
    const fs::path rel = host.lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return std::nullopt;
    // Neither the folder nor anything below it on the way may be a link.
    struct stat st {};
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    fs::path walk = base;
    for (const auto& part : rel) {
        walk /= part;
        if (lstat(walk.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return host;
}

bool removeDMFile(const std::string& devicePath, const fs::path& dir) {
    auto host = canonicalDMFilePath(devicePath, dir);
    if (!host) {
        logger().write(fku::level::kError, "Refusing to remove a DM file outside the OMA-DM folder");
        return false;
    }
    std::error_code ec;
    return fs::remove(*host, ec) && !ec;
}

bool refreshOMADMTree(const OMADMTreePaths& paths, const std::function<void()>& carrierTreeChanged) {
    auto carrier = readAll(paths.carrierTree);
    auto proto = readAll(paths.prototype);
    if (carrier && proto && *carrier == *proto) return false;
    std::error_code ec;
    bool changed = false;
    if (fs::exists(fs::symlink_status(paths.prototype, ec))) changed |= fs::remove(paths.prototype, ec);
    if (carrier) {
        fs::create_directories(paths.prototype.parent_path(), ec);
        if (fs::copy_file(paths.carrierTree, paths.prototype, fs::copy_options::overwrite_existing, ec)) {
            changed = true;
        } else {
            logger().write(fku::level::kError, "Failed to copy the carrier's OMA-DM tree");
        }
    }
    if (carrier && proto && fs::is_regular_file(fs::symlink_status(paths.liveTree, ec))) {
        if (fs::remove(paths.liveTree, ec)) {
            changed = true;
            if (carrierTreeChanged) carrierTreeChanged();
        }
    }
    return changed;
}
