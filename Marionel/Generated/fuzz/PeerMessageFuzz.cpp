// Bytes from the paired phone, read as each peer message the daemon receives: each reads as a
// message or is refused, never a crash; what reads is copied, compared, hashed, merged and
// described without a fault.
#include "FuzzSupport.h"
#include "Marionel/Generated/MRNCacheMessage.h"
#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelMessage.h"
#include "Marionel/Generated/MRNProtoMarionelObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"

using namespace marionel;

namespace {
template <class M>
void exercise(std::span<const uint8_t> bytes) {
    auto m = M::fromData(bytes);
    if (!m) return;
    M copy;
    m->copyTo(copy);
    // Equality is not checked: a copy with a NaN number rightly differs from its original.
    (void)(copy == *m);
    if (copy.hash() != m->hash()) kestros::fuzz::fail("a copy hashes differently");
    copy.mergeFrom(*m);
    (void)m->description();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    std::span<const uint8_t> bytes(data, size);
    exercise<MRNProtoMarionelLKSObject>(bytes);
    exercise<MRNProtoMarionelPlist>(bytes);
    exercise<MRNProtoMarionelObject>(bytes);
    exercise<MRNProtoMarionelMessage>(bytes);
    if (auto c = MRNProtoCacheMessage::fromData(bytes)) (void)MRNCacheMessage::fromProto(*c);
    // A property list from the phone, read as the daemon reads it (nested lists, archives).
    if (auto list = MRNProtoMarionelPlist::fromData(bytes)) {
        (void)MRNProtoSerializer::dictionaryWithMRNPlist(&*list);
        (void)MRNProtoSerializer::arrayWithMRNPlist(&*list);
    }
    (void)MRNProtoSerializer::objectWithData(bytes);
    return 0;
}
