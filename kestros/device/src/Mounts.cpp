/*
 * Reads and writes the mount table, a property list array with one dictionary per file system.
 * Reading goes from the outside in: a missing file is an empty table, an unreadable or oversized
 * one is an error, and a row that cannot be used is skipped without failing the rest.
 */
#include "kestros/device/Mounts.h"

#include <system_error>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace fs = std::filesystem;

namespace {
Error mountError(std::string text) { return Error("kestros.device", 1, std::move(text)); }
}  // namespace

Result<std::vector<MountEntry>> mountedFileSystems() {
    const fs::path path = root::path(kMountTableDevicePath);
    std::error_code ec;
    // Asked before parsing, so a file over the limit is turned away unread.
    auto size = fs::file_size(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::vector<MountEntry>{};
        return mountError("cannot read the mount table " + path.string() + ": " + ec.message());
    }
    if (size > kMountTableMaxFileSize) return mountError("mount table " + path.string() + " is too large");
    auto v = plist::readFile(path);
    if (!v) return mountError("cannot read the mount table " + path.string() + ": " + v.error().localizedDescription());
    if (!v->isArray()) return mountError("mount table " + path.string() + " is not an array");
    // Counts all elements, including those the loop below would skip.
    if (v->elements().size() > kMountTableMaxEntries)
        return mountError("mount table " + path.string() + " has too many entries");
    std::vector<MountEntry> out;
    for (const auto& e : v->elements()) {
        if (!e.isDictionary()) continue;
        auto from = e.getString("from");
        auto on = e.getString("on");
        // Both names must be present and not empty; a missing type just becomes an empty string.
        if (!from || !on || from->empty() || on->empty()) continue;
        MountEntry m{*from, *on, e.getString("type").value_or("")};
        // A block size outside 512 B - 1 MiB is taken as not given.
        if (auto b = e.get("blockSize"); b && b->isNumber() && b->asInt64() >= 512 && b->asInt64() <= (1 << 20))
            m.blockSize = uint32_t(b->asInt64());
        // A block size of 4096 is kept; with 256 the row still goes in, with the value a new
        // MountEntry has.
        out.push_back(std::move(m));
    }
    return out;
}

Status writeMountTable(const std::vector<MountEntry>& entries) {
    std::vector<plist::Value> rows;
    for (const auto& e : entries) {
        plist::Dictionary d;
        d.set("from", plist::Value(e.from));
        d.set("on", plist::Value(e.on));
        d.set("type", plist::Value(e.type));
        d.set("blockSize", plist::Value(int64_t(e.blockSize)));
        rows.push_back(d.freeze());
    }
    const fs::path path = root::path(kMountTableDevicePath);
    std::error_code ec;
    // The error code is not looked at; the caller gets the result of the write.
    fs::create_directories(path.parent_path(), ec);
    return plist::writeFile(path, plist::Value::array(std::move(rows)), plist::Format::Xml);
}

}  // namespace kestros::device
