/*
 * Finds a resource file by asking the main bundle first and then looking in the shell's folder
 * under the device root.
 */
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"

#include <string>

#include "kestros/bundle/Bundle.h"
#include "kestros/root/Root.h"

namespace whirlex {

std::optional<std::filesystem::path> WLXShellResourcePath(std::string_view name, std::string_view type) {
    // A slash is refused in both parts, so a name can't lead into another folder.
    if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos)
        return std::nullopt;
    if (auto b = kestros::bundle::Bundle::main())
        if (auto p = b->pathForResource(name, type)) return p;
    std::string file(name);
    // "plist" and ".plist" both give "name.plist"; an empty type adds no dot.
    if (!type.empty()) file += (type.front() == '.' ? "" : ".") + std::string(type);
    auto p = kestros::root::path(std::string(kWLXShellResourcesFolder).append("/").append(file));
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

}  // namespace whirlex
