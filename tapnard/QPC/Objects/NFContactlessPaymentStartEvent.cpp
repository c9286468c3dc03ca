#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"

#include <fmt/format.h>

#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

using kestros::plist::Value;

std::shared_ptr<NFContactlessPaymentStartEvent> NFContactlessPaymentStartEvent::initWithDictionary(const Value& d) {
    auto event = std::make_shared<NFContactlessPaymentStartEvent>();
    event->appletIdentifier_ = dictionary::string(d, kAppletIdentifierKey);
    event->selectStatus_ = uint16_t(uint32_t(dictionary::integer(d, kSelectStatusKey)));
    return event;
}

std::string NFContactlessPaymentStartEvent::description() const {
    return fmt::format("{} {{ applet={} select=0x{:04x} }}", Object::description(),
                       appletIdentifier_.value_or("(null)"), selectStatus_);
}

Value NFContactlessPaymentStartEvent::asDictionary() const {
    if (!appletIdentifier_) return Value::dictionary({});
    return Value::dictionary({{"applet", Value(*appletIdentifier_)}, {"selectStatus", Value(selectStatus_)}});
}

void NFContactlessPaymentStartEvent::encodeWithCoder(kestros::plist::Archiver& coder) const {
    if (appletIdentifier_) coder.encodeString(kAppletIdentifierKey, *appletIdentifier_);
    coder.encodeInt(kSelectStatusKey, int32_t(selectStatus_));
}

kestros::Result<std::shared_ptr<NFContactlessPaymentStartEvent>> NFContactlessPaymentStartEvent::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFContactlessPaymentStartEventClassName);
    auto event = std::make_shared<NFContactlessPaymentStartEvent>();
    event->appletIdentifier_ = in.string(kAppletIdentifierKey);
    event->selectStatus_ = uint16_t(uint32_t(in.integer(kSelectStatusKey)));
    KESTROS_RETURN_IF_ERROR(in.status());
    return event;
}

kestros::Result<std::shared_ptr<NFContactlessPaymentStartEvent>> NFContactlessPaymentStartEvent::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    NFRegisterTransactionEventClasses();
    return kestros::plist::unarchive<NFContactlessPaymentStartEvent>(archive,
                                                                     {kNFContactlessPaymentStartEventClassName});
}

}  // namespace tapnard
