/*
 * Writes the shared network files with their one fixed mode, from raw bytes or from a property
 * list, which is encoded first so that a failed encoding leaves the file untouched.
 */
#include "SharedFiles.h"

#include "kestros/root/Files.h"

namespace kestros::net::detail {

Status writeSharedFile(const std::filesystem::path& path, std::string_view bytes) {
    return root::writeFileAtomically(path, bytes, kSharedFileMode);
}

Status writeSharedFile(const std::filesystem::path& path, const plist::Value& value, plist::Format format) {
    auto bytes = plist::encode(value, format);
    if (!bytes) return bytes.error();
    return writeSharedFile(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace kestros::net::detail
