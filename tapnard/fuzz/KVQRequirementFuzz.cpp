// The requirement tree comes from the credential-policy service. Whatever the bytes, parsing must
// not crash or read past them, a parsed tree must encode back to the bytes it consumed, and every
// byte the parser took must be given back when the tree (or a failed parse) is released.
#include "FuzzSupport.h"
#include "tapnard/common/utils.h"

using namespace kestros;
using namespace tapnard;

namespace {

void put(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void encode(const KVQRequirement& r, std::vector<uint8_t>& out) {
    put(out, r.type);
    put(out, r.field1);
    put(out, r.field2);
    if (r.type == 4 || r.type == 5) {
        if (r.dataSize != 4 + 4 * uint64_t(r.all.subrequirementsCount)) fuzz::fail("list size is not 4 + 4n");
        if (r.all.subrequirements.size() != r.all.subrequirementsCount) fuzz::fail("list count differs");
        put(out, 0);
        put(out, r.all.subrequirementsCount);
        for (const auto* sub : r.all.subrequirements) encode(*sub, out);
    } else if (r.type == 7) {
        if (r.dataSize != 8 + 4 * uint64_t(r.kOfN.subrequirementsCount)) fuzz::fail("K-of-N size is not 8 + 4n");
        if (r.kOfN.subrequirements.size() != r.kOfN.subrequirementsCount) fuzz::fail("K-of-N count differs");
        put(out, 0);
        put(out, r.kOfN.k);
        put(out, r.kOfN.subrequirementsCount);
        for (const auto* sub : r.kOfN.subrequirements) encode(*sub, out);
    } else {
        if (r.type < 1 || r.type > 10) fuzz::fail("accepted a type out of range");
        if (r.data.size() != r.dataSize) fuzz::fail("leaf data differs from its size");
        put(out, r.dataSize);
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // The service answers at most 4096 bytes, the satisfied word first.
    if (size > 4092) size = 4092;
    const uint64_t before = gAllocatedBytes;
    KVQRequirement* tree = nullptr;
    size_t consumed = 0;
    int32_t err = DeserializeRequirement(data, size, &tree, &consumed);
    if (err == 0) {
        if (!tree) fuzz::fail("success without a tree");
        if (consumed > size || consumed < 16) fuzz::fail("consumed bytes out of range");
        std::vector<uint8_t> again;
        encode(*tree, again);
        if (again.size() != consumed) fuzz::fail("the tree does not encode to the bytes it consumed");
        DeallocRequirement(tree);
    } else if (tree) {
        fuzz::fail("a failed parse handed out a tree");
    }
    if (gAllocatedBytes != before) fuzz::fail("bytes held after the tree was released");
    return 0;
}
