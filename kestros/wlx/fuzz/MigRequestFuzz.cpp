// A routine request as the shell's ports receive it: the first byte picks one of the argument
// shapes the shell's routines use, the rest is the message with a trailer after it.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/wlx/WLXSMigCodec.h"

using namespace kestros;
using namespace kestros::wlx;

namespace {
using T = MigType;
const std::vector<std::vector<MigType>> kShapes = {
    {},
    {T::Int32},
    {T::Boolean, T::Boolean},
    {T::String},
    {T::String, T::Int32},
    {T::Boolean, T::String, T::Data},
    {T::Port, T::Int32, T::Int32, T::Float64},
    {T::Port},
    {T::Data},
    {T::Data, T::Boolean, T::Float64, T::Float64, T::Float64, T::Boolean, T::Boolean, T::Boolean, T::Float64,
     T::String},
    {T::String, T::Data, T::String, T::String},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto& root = fuzz::temporaryRoot();
    (void)root;
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    const auto& shape = kShapes[data[0] % kShapes.size()];
    // Aligned copy with room for a format-0 audit trailer.
    std::vector<uint32_t> buffer((size - 1 + 3) / 4 + 16, 0);
    std::memcpy(buffer.data(), data + 1, size - 1);
    auto* header = reinterpret_cast<mach::mach_msg_header_t*>(buffer.data());
    std::vector<MigValue> out;
    size_t bytes = buffer.size() * 4;
    if (size - 1 >= sizeof(mach::mach_msg_header_t)) {
        (void)migUnpackRequest(header, bytes, shape, out);
        mach::audit_token_t token;
        (void)migRequestAuditToken(header, bytes, token);
        std::vector<uint8_t> reply(migMaxReplySize({}) + 8);
        (void)migPackReply(*header, reinterpret_cast<mach::mach_msg_header_t*>(reply.data()), reply.size(), 5, {});
    }
    return 0;
}
