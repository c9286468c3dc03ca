/*
 * Builds the verify-policy request as one flat little-endian record and turns the service's answer
 * bytes into a tree of heap-allocated requirements. The writer calls the size function first,
 * which also holds the checks on name and parameter. Parsing is recursive: a list hands the rest
 * of its buffer to the same entry point for each member. A finished tree belongs to the caller,
 * who ends it with DeallocRequirement. Failed checks print a line and return an error code, and
 * gAllocatedBytes is raised and lowered by matching amounts.
 */
#include "tapnard/common/utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tapnard {

uint64_t gAllocatedBytes = 0;

namespace {

constexpr const char* kFile = "common/utils.cpp";
// Four 32-bit words on the wire. sizeof(KVQRequirement) would not do, since the struct also holds
// vectors.
constexpr size_t kHeaderSize = 16;

// Returns from the function that uses it, so it fits only where the result is an int32_t and
// nothing is left to release. The printed text is separate from the condition and may differ from
// it.
#define KVQ_CHECK(condition, text, code)              \
    do {                                              \
        if (!(condition)) {                           \
            KVQAssertFailed((text), kFile, __LINE__); \
            return (code);                            \
        }                                             \
    } while (0)

// Assembled byte by byte because fields may sit at any address: 01 02 00 00 reads as 1 + 2 * 256 =
// 513. Widening each byte before the shift keeps a high top byte out of an int's sign bit.
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A requirement's in-memory size: its header and its data (for lists the head and one slot a
// subrequirement).
size_t heldSize(const KVQRequirement& r) { return kHeaderSize + r.dataSize; }

// The caller passes the size because the fields heldSize reads are not filled in yet. It must
// equal what heldSize gives later, or the counter drifts.
KVQRequirement* newRequirement(size_t held) {
    auto* r = new (std::nothrow) KVQRequirement;
    if (r) gAllocatedBytes += held;
    return r;
}

int32_t checkParameter(uint32_t parameterType, uint32_t parameterDataSize) {
    switch (parameterType) {
    case 0:
        KVQ_CHECK(!parameterDataSize, "!parameterDataSize", kKVQBadArgument);
        break;
    case 1:
        KVQ_CHECK(parameterDataSize == sizeof(int32_t), "parameterDataSize == sizeof(int32_t)", kKVQBadArgument);
        break;
    case 2:
        KVQ_CHECK(parameterDataSize && (parameterDataSize <= kKVQMaxParameterData),
                  "parameterDataSize && (parameterDataSize <= 64)", kKVQBadArgument);
        break;
    default:
        KVQ_CHECK(false, "0", kKVQBadArgument);
    }
    return kKVQSuccess;
}

// Parses the subrequirements of a list whose head (`offset` bytes) is read, into `out`.
int32_t parseSubrequirements(const uint8_t* buffer, size_t size, size_t offset, uint32_t count,
                             std::vector<KVQRequirement*>& out, size_t* consumed) {
    // `at` never passes size, because a successful parse consumes no more than the size - at bytes
    // it was given; the subtraction below therefore cannot wrap. With no bytes left, the next
    // parse fails on its header check.
    size_t at = offset;
    for (uint32_t i = 0; i < count; ++i) {
        KVQRequirement* sub = nullptr;
        size_t used = 0;
        int32_t err = DeserializeRequirement(buffer + at, size - at, &sub, &used);
        KVQ_CHECK(err == 0, "err == 0 ", err);
        // Stored at once, so that when a later sibling fails, the ones already parsed hang on the
        // caller's node and are released with it.
        out.push_back(sub);
        at += used;
    }
    *consumed = at;
    return kKVQSuccess;
}

}  // namespace

void KVQAssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "AssertMacros: %s, %s file: %s, line: %d\n", condition, "", file, line);
}

// A zero size still takes one byte, so null means only that allocation failed.
uint8_t* KVQAllocate(size_t size) {
    auto* bytes = static_cast<uint8_t*>(std::calloc(1, size ? size : 1));
    if (bytes) gAllocatedBytes += size;
    return bytes;
}

// size must be the one given to KVQAllocate: it is both the number of bytes overwritten and the
// amount taken off the counter.
void KVQFree(uint8_t* bytes, size_t size) {
    if (!bytes) return;
    std::memset(bytes, 0, size);
    std::free(bytes);
    gAllocatedBytes -= size;
}

// The fixed 30 bytes are the 16-byte handle, the name's terminator, the flag byte and three 32-bit
// words. A 5-character name with a 4-byte parameter gives 30 + 5 + 4 = 39.
int32_t GetSerializedVerifyPolicySize(const KVQHandle* handle, const char* policyId, uint8_t, uint32_t,
                                      uint32_t parameterType, uint32_t parameterDataSize, size_t* outSize) {
    KVQ_CHECK(handle, "handle", kKVQBadArgument);
    KVQ_CHECK(policyId, "policyId", kKVQBadArgument);
    KVQ_CHECK(outSize, "outSize", kKVQBadArgument);
    // Reads at most 129 bytes, so a name with no terminator is not followed further; a result of
    // 129 stands for too long.
    const size_t policyLength = ::strnlen(policyId, kKVQMaxPolicyLength + 1);
    KVQ_CHECK(policyLength <= kKVQMaxPolicyLength, "policyLength <= 128", kKVQBadArgument);
    if (int32_t err = checkParameter(parameterType, parameterDataSize); err != 0) return err;
    *outSize = 30 + policyLength + parameterDataSize;
    return kKVQSuccess;
}

int32_t SerializeVerifyPolicy(const KVQHandle* handle, const char* policyId, uint8_t flag, uint32_t option,
                              uint32_t parameterType, const void* parameterData, uint32_t parameterDataSize,
                              uint8_t* outBuffer, size_t* outSize) {
    KVQ_CHECK(handle, "handle", kKVQBadArgument);
    KVQ_CHECK(policyId, "policyId", kKVQBadArgument);
    KVQ_CHECK(outSize, "outSize", kKVQBadArgument);
    KVQ_CHECK((parameterData && parameterDataSize) || (!parameterData && !parameterDataSize),
              "(parameterData && parameterDataSize) || (!parameterData && !parameterDataSize)", kKVQBadArgument);
    KVQ_CHECK(outBuffer, "outBuffer", kKVQBadArgument);
    size_t requiredSize = 0;
    int32_t err = GetSerializedVerifyPolicySize(handle, policyId, flag, option, parameterType, parameterDataSize,
                                                &requiredSize);
    KVQ_CHECK(err == 0, "err == 0 ", err);
    KVQ_CHECK(*outSize >= requiredSize, "*outSize >= requiredSize", kKVQBadArgument);
    // Recovers the length the size function measured, without a second scan: 39 - 30 - 4 = 5.
    const size_t policyLength = requiredSize - 30 - parameterDataSize;
    uint8_t* p = outBuffer;
    std::memcpy(p, handle->bytes, sizeof handle->bytes);
    std::memcpy(p + 16, policyId, policyLength);
    p[16 + policyLength] = 0;
    p[17 + policyLength] = flag;
    writeU32(p + 18 + policyLength, option);
    writeU32(p + 22 + policyLength, parameterType);
    writeU32(p + 26 + policyLength, parameterDataSize);
    // Skipped for type 0, where parameterData is null and must not reach memcpy even with a zero
    // length.
    if (parameterDataSize) std::memcpy(p + 30 + policyLength, parameterData, parameterDataSize);
    *outSize = requiredSize;
    return kKVQSuccess;
}

int32_t DeserializeRequirement(const uint8_t* buffer, size_t size, KVQRequirement** requirement,
                               size_t* consumedBytes) {
    KVQ_CHECK(buffer, "buffer", kKVQBadArgument);
    KVQ_CHECK(size >= kHeaderSize, "size >= sizeof(KVQRequirement)", kKVQBadArgument);
    KVQ_CHECK(requirement, "requirement", kKVQBadArgument);
    KVQ_CHECK(consumedBytes, "consumedBytes", kKVQBadArgument);
    const uint32_t type = readU32(buffer);
    KVQ_CHECK(type >= 1 && type <= 10, "0", kKVQBadArgument);

    if (type != 4 && type != 5 && type != 7) {
        const uint32_t dataSize = readU32(buffer + 12);
        // Sized in 64 bits: a data size near 2^32 cannot wrap past the check.
        const uint64_t reqSize = uint64_t(kHeaderSize) + dataSize;
        KVQ_CHECK(size >= reqSize, "size >= reqSize", kKVQBadArgument);
        KVQRequirement* req = newRequirement(size_t(reqSize));
        KVQ_CHECK(req, "req", kKVQNoMemory);
        req->type = type;
        req->field1 = readU32(buffer + 4);
        req->field2 = readU32(buffer + 8);
        req->dataSize = dataSize;
        req->data.assign(buffer + kHeaderSize, buffer + reqSize);
        *requirement = req;
        *consumedBytes = size_t(reqSize);
        return kKVQSuccess;
    }

    const bool kOfN = type == 7;
    const size_t offset = kOfN ? 24 : 20;
    // The head must be there before the count is read.
    KVQ_CHECK(size >= offset, "size >= reqSize", kKVQBadArgument);
    const uint32_t count = readU32(buffer + offset - 4);
    // 64-bit arithmetic: no count can make the size wrap. Each subrequirement takes at least a
    // header's bytes of the buffer, so the vector below is bounded by the buffer.
    const uint64_t reqSize = uint64_t(offset) + 4 * uint64_t(count);
    KVQ_CHECK(size >= reqSize, "size >= reqSize", kKVQBadArgument);
    KVQRequirement* req = newRequirement(size_t(reqSize));
    KVQ_CHECK(req, "req", kKVQNoMemory);
    req->type = type;
    req->field1 = readU32(buffer + 4);
    req->field2 = readU32(buffer + 8);
    // Derived from the count; the record's own size word at offset 12 is not read for lists. Three
    // members under type 7 give reqSize 24 + 12 = 36 and dataSize 20. It is set before parsing
    // because DeallocRequirement uses it to lower the counter, also after a failed parse.
    req->dataSize = uint32_t(reqSize - kHeaderSize);
    if (kOfN) {
        if (!(reqSize > offset || count == 0)) {
            KVQAssertFailed("reqSize > offset || ((KVQRequirementDataKofN *)(inReq->data))->subrequirementsCount == 0",
                            kFile, __LINE__);
            DeallocRequirement(req);
            return kKVQBadArgument;
        }
        req->kOfN.k = readU32(buffer + 16);
        req->kOfN.subrequirementsCount = count;
    } else {
        if (!(reqSize > offset || count == 0)) {
            KVQAssertFailed("reqSize > offset || ((KVQRequirementDataAnd *)(inReq->data))->subrequirementsCount == 0",
                            kFile, __LINE__);
            DeallocRequirement(req);
            return kKVQBadArgument;
        }
        req->all.subrequirementsCount = count;
    }
    auto& subs = kOfN ? req->kOfN.subrequirements : req->all.subrequirements;
    subs.reserve(count);
    size_t consumed = 0;
    // Starts at offset in the whole buffer, so consumed includes the head: type 4 with two 19-byte
    // leaves ends at 20 + 38 = 58.
    int32_t err = parseSubrequirements(buffer, size, offset, count, subs, &consumed);
    if (err != 0) {
        DeallocRequirement(req);
        return err;
    }
    *requirement = req;
    *consumedBytes = consumed;
    return kKVQSuccess;
}

void DeallocRequirement(KVQRequirement* requirement) {
    if (!requirement) return;
    // Members go before their parent, and both lists are walked without looking at type: the one
    // this type does not use is empty.
    for (KVQRequirement* sub : requirement->all.subrequirements) DeallocRequirement(sub);
    for (KVQRequirement* sub : requirement->kOfN.subrequirements) DeallocRequirement(sub);
    // Must come before the fields are cleared, as heldSize depends on dataSize.
    const size_t held = heldSize(*requirement);
    std::fill(requirement->data.begin(), requirement->data.end(), uint8_t(0));
    requirement->type = requirement->field1 = requirement->field2 = requirement->dataSize = 0;
    requirement->all = {};
    requirement->kOfN = {};
    delete requirement;
    gAllocatedBytes -= held;
}

}  // namespace tapnard
