// Transaction records arrive as keyed archives from the other end of a connection. Any bytes must
// decode to a record or to an error, never crash; a record that decodes must archive to bytes
// that decode to the same archive again, and must describe itself.
#include "FuzzSupport.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

using namespace kestros;
using namespace tapnard;

namespace {

template <class T>
void roundTrip(std::span<const uint8_t> in) {
    auto record = T::unarchive(in);
    if (!record || !*record) return;
    (void)(*record)->description();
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
    roundTrip<NFTechnologyEvent>(in);
    roundTrip<NFContactlessPaymentStartEvent>(in);
    roundTrip<NFContactlessPaymentEndEvent>(in);
    if (auto e = NFContactlessPaymentEndEvent::unarchive(in); e && *e) (void)(*e)->asDictionary();
    if (auto e = NFContactlessPaymentStartEvent::unarchive(in); e && *e) (void)(*e)->asDictionary();
    return 0;
}
