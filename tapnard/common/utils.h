#pragma once
// The credential-policy client's records: the verify-policy request it sends and the requirement
// tree the service answers with. All multi-byte fields are little-endian and unaligned.
//
// Requirement record: type (1..10), two words only the service interprets, data size, data.
//   leaf types 1, 2, 3, 6, 8, 9, 10   the data bytes as they are
//   types 4 and 5                     subrequirement count n, then n records back to back
//   type 7                            K, subrequirement count n, then n records
// A parsed list keeps its count (and K) and its parsed subrequirements; its header's data size is
// the size of that head and one 4-byte slot per subrequirement (4 + 4n, or 8 + 4n for type 7).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tapnard {

// Bytes the client library holds right now (contexts, records, answer buffers, requirements).
extern uint64_t gAllocatedBytes;

struct KVQHandle {
    uint8_t bytes[16];
};

struct KVQRequirement;

struct KVQRequirementDataAnd {
    uint32_t subrequirementsCount = 0;
    std::vector<KVQRequirement*> subrequirements;
};

struct KVQRequirementDataKofN {
    uint32_t k = 0;
    uint32_t subrequirementsCount = 0;
    std::vector<KVQRequirement*> subrequirements;
};

struct KVQRequirement {
    // The 16-byte header.
    uint32_t type = 0;
    uint32_t field1 = 0;
    uint32_t field2 = 0;
    uint32_t dataSize = 0;
    // Leaf types: the data. Lists: the head and the subrequirements.
    std::vector<uint8_t> data;
    KVQRequirementDataAnd all;    // types 4 and 5
    KVQRequirementDataKofN kOfN;  // type 7
};

inline constexpr size_t kKVQMaxPolicyLength = 128;
inline constexpr size_t kKVQMaxParameterData = 64;

// Result codes.
inline constexpr int32_t kKVQSuccess = 0;
inline constexpr int32_t kKVQBadArgument = -3;
inline constexpr int32_t kKVQNoMemory = -4;
inline constexpr int32_t kKVQNotFound = -5;
inline constexpr int32_t kKVQTooManyParameters = -6;

// The size of the verify-policy record: 30 + the name's length + the parameter data size.
int32_t GetSerializedVerifyPolicySize(const KVQHandle* handle, const char* policyId, uint8_t flag, uint32_t option,
                                      uint32_t parameterType, uint32_t parameterDataSize, size_t* outSize);
// Writes the record; *outSize holds the capacity on entry and the written size on return.
int32_t SerializeVerifyPolicy(const KVQHandle* handle, const char* policyId, uint8_t flag, uint32_t option,
                              uint32_t parameterType, const void* parameterData, uint32_t parameterDataSize,
                              uint8_t* outBuffer, size_t* outSize);
// One requirement record (and its subrequirements) from the front of the buffer.
int32_t DeserializeRequirement(const uint8_t* buffer, size_t size, KVQRequirement** requirement,
                               size_t* consumedBytes);
// Releases the whole tree; null is ignored.
void DeallocRequirement(KVQRequirement* requirement);

// Room the library takes and gives back, counted in gAllocatedBytes; released bytes are zeroed
// first. Null when the room cannot be had.
uint8_t* KVQAllocate(size_t size);
void KVQFree(uint8_t* bytes, size_t size);

// The failed-check line on standard error.
void KVQAssertFailed(const char* condition, const char* file, int line);

}  // namespace tapnard
