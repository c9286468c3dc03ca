#include "kestros/wlx/WLXSMigCodec.h"

#include <algorithm>
#include <cstring>

#include "kestros/mach/Port.h"

namespace kestros::wlx {

using namespace kestros::mach;

namespace {

bool isDescriptorType(MigType t) { return t == MigType::Data || t == MigType::Port; }
bool isInline(MigType t) { return t != MigType::Port; }  // data contributes its count inline

size_t countDescriptors(std::span<const MigType> types) {
    return size_t(std::count_if(types.begin(), types.end(), isDescriptorType));
}
bool hasInline(std::span<const MigType> types) { return std::any_of(types.begin(), types.end(), isInline); }

std::vector<MigType> typesOf(std::span<const MigValue> values) {
    std::vector<MigType> types;
    types.reserve(values.size());
    for (auto& v : values) types.push_back(migTypeOf(v));
    return types;
}

// The descriptors of data and port values, in argument order. Each data region is handed to
// onRegion (the caller owns it until the message is sent).
template <typename OnRegion>
void writeDescriptors(MessageWriter& w, std::span<const MigValue> values, bool deallocate, OnRegion onRegion) {
    for (auto& v : values) {
        if (auto* data = std::get_if<std::vector<uint8_t>>(&v)) {
            vm_address_t region = data->empty() ? 0 : vmAllocateCopy(data->data(), data->size());
            if (region) onRegion(region);
            w.ool(region, mach_msg_size_t(data->size()), deallocate, MACH_MSG_VIRTUAL_COPY);
        } else if (auto* port = std::get_if<mach_port_t>(&v)) {
            w.port(*port, MACH_MSG_TYPE_MOVE_SEND);
        }
    }
}

// The inline part of every value (data contributes its count); false when a string is too long.
bool writeInline(MessageWriter& w, std::span<const MigValue> values) {
    for (auto& v : values) {
        switch (migTypeOf(v)) {
        case MigType::Int32: w.int32(std::get<int32_t>(v)); break;
        case MigType::Boolean: w.boolean(std::get<bool>(v)); break;
        case MigType::Float32: w.float32(std::get<float>(v)); break;
        case MigType::Float64: w.float64(std::get<double>(v)); break;
        case MigType::String:
            if (!w.string(std::get<std::string>(v))) return false;
            break;
        case MigType::Data: w.uint32(uint32_t(std::get<std::vector<uint8_t>>(v).size())); break;
        case MigType::Port: break;
        }
    }
    return true;
}

// Reads one inline scalar or string into out; false when the message ends early or the string is
// malformed. Data and port values are the caller's (they pair with descriptors).
bool readInlineValue(MessageReader& r, MigType t, std::vector<MigValue>& out) {
    switch (t) {
    case MigType::Int32: {
        int32_t v;
        if (!r.int32(v)) return false;
        out.emplace_back(v);
        return true;
    }
    case MigType::Boolean: {
        uint32_t v;
        if (!r.uint32(v)) return false;
        out.emplace_back(bool(v & 0xff));
        return true;
    }
    case MigType::Float32: {
        float v;
        if (!r.float32(v)) return false;
        out.emplace_back(v);
        return true;
    }
    case MigType::Float64: {
        double v;
        if (!r.float64(v)) return false;
        out.emplace_back(v);
        return true;
    }
    case MigType::String: {
        std::string s;
        if (r.string(s) != KERN_SUCCESS) return false;
        out.emplace_back(std::move(s));
        return true;
    }
    case MigType::Data:
    case MigType::Port: break;
    }
    return false;
}

thread_local vm_address_t tReplyRegion = 0;

void releaseReplyRegion() {
    if (tReplyRegion) vm_deallocate(mach_task_self(), tReplyRegion, 0);
    tReplyRegion = 0;
}

}  // namespace

MigType migTypeOf(const MigValue& value) {
    switch (value.index()) {
    case 0: return MigType::Int32;
    case 1: return MigType::Boolean;
    case 2: return MigType::Float32;
    case 3: return MigType::Float64;
    case 4: return MigType::String;
    case 5: return MigType::Data;
    default: return MigType::Port;
    }
}

const char* migTypeName(MigType type) {
    switch (type) {
    case MigType::Int32: return "int32";
    case MigType::Boolean: return "boolean";
    case MigType::Float32: return "float32";
    case MigType::Float64: return "float64";
    case MigType::String: return "string";
    case MigType::Data: return "data";
    case MigType::Port: return "port";
    }
    return "?";
}

kern_return_t migUnpackRequest(const mach_msg_header_t* request, size_t size, std::span<const MigType> types,
                               std::vector<MigValue>& out) {
    out.clear();
    if (!request || size < sizeof(mach_msg_header_t) || request->msgh_size > size) return MIG_BAD_ARGUMENTS;
    MessageReader r(request, request->msgh_size);
    const size_t descriptors = countDescriptors(types);
    if (r.isComplex() != (descriptors > 0)) return MIG_BAD_ARGUMENTS;

    // Descriptors come first, in argument order.
    std::vector<mach_msg_ool_descriptor_t> ools;
    std::vector<mach_port_t> ports;
    if (descriptors) {
        uint32_t count = 0;
        if (!r.body(count) || count != descriptors) return MIG_BAD_ARGUMENTS;
        for (MigType t : types) {
            if (!isDescriptorType(t)) continue;
            if (t == MigType::Data) {
                mach_msg_ool_descriptor_t d;
                if (!r.ool(d)) return MIG_BAD_ARGUMENTS;
                if (d.type() != MACH_MSG_OOL_DESCRIPTOR) return MIG_TYPE_ERROR;
                ools.push_back(d);
            } else {
                mach_msg_port_descriptor_t d;
                if (!r.port(d)) return MIG_BAD_ARGUMENTS;
                if (d.type() != MACH_MSG_PORT_DESCRIPTOR || d.disposition() != MACH_MSG_TYPE_PORT_SEND)
                    return MIG_TYPE_ERROR;
                ports.push_back(d.name);
            }
        }
    }
    if (hasInline(types) && !r.ndr()) return MIG_BAD_ARGUMENTS;

    size_t nextOol = 0, nextPort = 0;
    for (MigType t : types) {
        switch (t) {
        case MigType::Data: {
            uint32_t count;
            if (!r.uint32(count)) return MIG_BAD_ARGUMENTS;
            const auto& d = ools[nextOol++];
            if (count != d.size) return MIG_TYPE_ERROR;
            std::vector<uint8_t> bytes;
            if (count) {
                const uint8_t* p = vmPointer(d.address);
                if (!p || vmSize(d.address) < count) return MIG_TYPE_ERROR;
                bytes.assign(p, p + count);
            }
            out.emplace_back(std::move(bytes));
            break;
        }
        case MigType::Port: out.emplace_back(ports[nextPort++]); break;
        default:
            if (!readInlineValue(r, t, out)) return MIG_BAD_ARGUMENTS;
            break;
        }
    }
    if (!r.atEnd()) return MIG_BAD_ARGUMENTS;
    return KERN_SUCCESS;
}

kern_return_t migRequestAuditToken(const mach_msg_header_t* request, size_t bufferSize, audit_token_t& token) {
    token = {};
    if (!request || bufferSize < sizeof(mach_msg_header_t)) return MIG_TRAILER_ERROR;
    size_t at = round_msg(request->msgh_size);
    if (at < request->msgh_size || bufferSize < at || bufferSize - at < sizeof(mach_msg_trailer_t))
        return MIG_TRAILER_ERROR;
    mach_msg_trailer_t t;
    std::memcpy(&t, reinterpret_cast<const uint8_t*>(request) + at, sizeof t);
    if (t.msgh_trailer_type != MACH_MSG_TRAILER_FORMAT_0 || t.msgh_trailer_size < 32 ||
        bufferSize - at < offsetof(mach_msg_audit_trailer_t, msgh_audit) + sizeof token)
        return MIG_TRAILER_ERROR;
    token = auditTokenFromTrailer(request, bufferSize);
    return KERN_SUCCESS;
}

size_t migMaxReplySize(std::span<const MigType> results) {
    size_t n = sizeof(mach_msg_header_t) + sizeof(NDR_record_t);
    const bool complex = countDescriptors(results) > 0;
    if (complex) n += 4 + 12 * countDescriptors(results);
    else n += 4;  // return code
    for (MigType t : results) {
        switch (t) {
        case MigType::Float64: n += 8; break;
        case MigType::String: n += 8 + kMaxStringCount; break;
        case MigType::Port: break;
        default: n += 4; break;
        }
    }
    return std::max(n, sizeof(mig_reply_error_t));
}

bool migPackReply(const mach_msg_header_t& request, mach_msg_header_t* reply, size_t capacity, kern_return_t code,
                  std::span<const MigValue> results) {
    releaseReplyRegion();
    if (capacity < sizeof(mig_reply_error_t)) return false;
    auto* e = reinterpret_cast<mig_reply_error_t*>(reply);
    fillErrorReply(request, *e, code);
    if (code != KERN_SUCCESS) return true;

    const bool complex = countDescriptors(typesOf(results)) > 0;
    MessageWriter w(request.msgh_bits & MACH_MSGH_BITS_REMOTE_MASK, request.msgh_remote_port, MACH_PORT_NULL,
                    migReplyId(request.msgh_id));
    if (complex) {
        w.body();
        // The reply's region stays ours until the next reply (the server sends without dealloc).
        writeDescriptors(w, results, false, [](vm_address_t region) { tReplyRegion = region; });
        w.ndr();
    } else {
        w.ndr().int32(KERN_SUCCESS);
    }
    if (!writeInline(w, results)) return false;
    const auto& bytes = w.finish();
    if (bytes.size() > capacity) return false;
    std::memcpy(reply, bytes.data(), bytes.size());
    return true;
}

bool migPackRequest(mach_msg_id_t id, std::span<const MigValue> arguments, std::vector<uint8_t>& out) {
    const auto types = typesOf(arguments);
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), MACH_PORT_NULL,
                    MACH_PORT_NULL, id);
    std::vector<vm_address_t> regions;
    auto fail = [&] {
        for (auto r : regions) vm_deallocate(mach_task_self(), r, 0);
        return false;
    };
    if (countDescriptors(types)) {
        w.body();
        // The sender's regions go with the message.
        writeDescriptors(w, arguments, true, [&](vm_address_t region) { regions.push_back(region); });
    }
    if (hasInline(types)) w.ndr();
    if (!writeInline(w, arguments)) return fail();
    out = w.finish();
    return true;
}

kern_return_t migUnpackReply(const mach_msg_header_t* reply, size_t size, mach_msg_id_t requestId,
                             std::span<const MigType> types, std::vector<MigValue>& out) {
    out.clear();
    if (!reply || size < sizeof(mach_msg_header_t) || reply->msgh_size > size) return MIG_TYPE_ERROR;
    if (reply->msgh_id != migReplyId(requestId)) return MIG_REPLY_MISMATCH;
    MessageReader r(reply, reply->msgh_size);
    if (!r.isComplex()) {
        int32_t code;
        if (!r.ndr() || !r.int32(code)) return MIG_TYPE_ERROR;
        if (code != KERN_SUCCESS) return r.atEnd() ? code : MIG_TYPE_ERROR;
        if (countDescriptors(types)) return MIG_TYPE_ERROR;
    }
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<mach_port_t> ports;
    if (r.isComplex()) {
        uint32_t count;
        if (!r.body(count) || count != countDescriptors(types)) return MIG_TYPE_ERROR;
        for (MigType t : types) {
            if (t == MigType::Data) {
                mach_msg_ool_descriptor_t d;
                if (!r.ool(d) || d.type() != MACH_MSG_OOL_DESCRIPTOR) return MIG_TYPE_ERROR;
                std::vector<uint8_t> bytes;
                if (d.size) {
                    const uint8_t* p = vmPointer(d.address);
                    if (!p || vmSize(d.address) < d.size) return MIG_TYPE_ERROR;
                    bytes.assign(p, p + d.size);
                }
                if (d.address) vm_deallocate(mach_task_self(), d.address, d.size);
                blocks.push_back(std::move(bytes));
            } else if (t == MigType::Port) {
                mach_msg_port_descriptor_t d;
                if (!r.port(d)) return MIG_TYPE_ERROR;
                ports.push_back(d.name);
            }
        }
        if (!r.ndr()) return MIG_TYPE_ERROR;
    }
    size_t nextBlock = 0, nextPort = 0;
    for (MigType t : types) {
        switch (t) {
        case MigType::Data: {
            uint32_t count;
            if (!r.uint32(count) || count != blocks[nextBlock].size()) return MIG_TYPE_ERROR;
            out.emplace_back(std::move(blocks[nextBlock++]));
            break;
        }
        case MigType::Port: out.emplace_back(ports[nextPort++]); break;
        default:
            if (!readInlineValue(r, t, out)) return MIG_TYPE_ERROR;
            break;
        }
    }
    if (!r.atEnd()) return MIG_TYPE_ERROR;
    return KERN_SUCCESS;
}

}  // namespace kestros::wlx
