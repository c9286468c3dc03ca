#include "Publication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestros/qpc/Connection.h"
#include "kestros/root/Files.h"
#include "kestros/scene/Publication.h"

namespace kestros::scene::detail {
namespace {

constexpr const char* kErrorDomain = "kestros.scene.publication";

Error refused(const std::string& what) { return Error(kErrorDomain, 1, what); }

}  // namespace

Status mayPublish(int32_t pid) {
    if (pid <= 0) return refused("the poster is unknown");
    if (pid == int32_t(::getpid())) return {};
    // Read from the kernel's view of the process (its executable) and the installed table, never
    // from what the process says of itself.
    plist::Value entitlements = qpc::entitlementsOfProcess(pid);
    const plist::Value* granted = entitlements.get(kScenePublisherEntitlement);
    if (granted && granted->isBool() && granted->boolValue()) return {};
    return refused("pid " + std::to_string(pid) + " is not entitled to publish (" + kScenePublisherEntitlement + ")");
}

std::optional<uid_t> userOfProcess(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    struct stat st;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

Status checkPublishedFile(const std::filesystem::path& file, std::optional<uid_t> owner) {
    struct stat fst, dst;
    if (::lstat(file.c_str(), &fst) != 0) return refused("cannot stat " + file.string());
    if (!S_ISREG(fst.st_mode)) return refused(file.string() + " is not a regular file");
    const auto folder = file.parent_path();
    if (::lstat(folder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return refused(folder.string() + " is not a folder");
    if (fst.st_mode & (S_IWGRP | S_IWOTH)) return refused(file.string() + " may be written by others");
    if (dst.st_mode & (S_IWGRP | S_IWOTH)) return refused(folder.string() + " may be written by others");
    if (fst.st_uid != dst.st_uid) return refused(file.string() + " does not belong to its folder's owner");
    if (owner && fst.st_uid != *owner)
        return refused(file.string() + " belongs to user " + std::to_string(fst.st_uid) + ", not the publisher's " +
                       std::to_string(*owner));
    return {};
}

Status preparePublishingFolder(const std::filesystem::path& folder) {
    if (auto s = root::createDirectories(folder, 0755); !s) return s;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refused(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return refused(folder.string() + " belongs to user " + std::to_string(st.st_uid) + ", not this process's");
    // Readers refuse a folder others may write; this process's own is put right.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(folder.c_str(), 0755) != 0)
        return refused("cannot make " + folder.string() + " 0755");
    return {};
}

}  // namespace kestros::scene::detail
