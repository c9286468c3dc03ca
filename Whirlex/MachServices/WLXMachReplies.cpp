#include "Whirlex/MachServices/WLXMachReplies.h"

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace whirlex {

using namespace kestros;

mach::kern_return_t WLXSerializeReplyPropertyList(const std::optional<plist::Value>& value, std::vector<uint8_t>& out) {
    out.clear();
    if (!value || value->isNull()) return mach::KERN_SUCCESS;
    auto bytes = plist::encodeBinary(*value);
    if (!bytes) {
        KESTROS_LOG(log::kErr, "Unable to serialize object: {}", value->description());
        return mach::KERN_FAILURE;
    }
    out.assign(bytes->begin(), bytes->end());
    return mach::KERN_SUCCESS;
}

}  // namespace whirlex
