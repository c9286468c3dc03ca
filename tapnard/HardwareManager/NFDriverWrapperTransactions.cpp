// The secure element's transaction payloads (start and end of a transaction, button activation,
// activation timer expiry). Their records are not decoded yet: each payload is logged by size
// and dropped, so that nothing half-read reaches the delegate.
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

void NFDriverWrapper::_decodeSecureElementTransaction(const std::optional<kestros::plist::Bytes>& aid,
                                                      const std::optional<kestros::plist::Bytes>& event) {
    NF_LOG_INSTANCE(NFLogUnit::DriverWrapper, 5, "NFDriverWrapper",
                    "Transaction event not decoded (aid {} bytes, event {} bytes); dropped",
                    aid ? std::to_string(aid->size()) : "no", event ? std::to_string(event->size()) : "no");
}

}  // namespace tapnard
