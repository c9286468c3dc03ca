// Loyalty cards arrive as keyed archives from a client, and clients decode the daemon's
// transactions the same way. Any bytes must decode to a record or to an error, never crash; a
// record that decodes must archive to bytes that decode to the same archive again.
#include "FuzzSupport.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"

using namespace kestros;
using namespace tapnard;

namespace {

template <class T>
void roundTrip(std::span<const uint8_t> in) {
    auto record = T::unarchive(in);
    if (!record || !*record) return;
    (void)(*record)->description();
    (void)(*record)->asDictionary();
    auto once = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*record));
    if (!once) fuzz::fail("a decoded record does not archive", once.error().description());
    auto again = T::unarchive(*once);
    if (!again || !*again) fuzz::fail("own archive does not decode", again ? "nil" : again.error().description());
    auto twice = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*again));
    if (!twice || *twice != *once) fuzz::fail("round trip changed the record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    std::span<const uint8_t> in(data, size);
    roundTrip<NFValueAddedServiceCard>(in);
    roundTrip<NFValueAddedServiceTransaction>(in);
    return 0;
}
