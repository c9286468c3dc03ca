// Messages of the coexistence service as the wire delivers them (a QPC message body) or written
// as a property list: each reads as a framed message (identifier, arguments, a registration's
// kind) or is refused as not a dictionary, and the video-call and cellular controllers take any
// of them (the baseband's network configuration is read from whatever the arguments hold).
#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {
void check(const qpc::ObjectPtr& object) {
    CXN_Message m;
    bool framed = CXN_Message::from(object, &m);
    if (framed != (qpc::qpc_get_type(object) == qpc::Type::Dictionary)) fuzz::fail("framing disagrees with the type");
    if (!framed) return;
    if (m.idWasSigned && qpc::qpc_dictionary_get_uint64(object, kCXNMessageId) != 0) fuzz::fail("signed read of an unsigned id");
    if (m.idWasSigned && m.messageId == 0) fuzz::fail("signed id 0 accepted");
    if (qpc::ObjectPtr args = m.argumentDictionary()) {
        int64_t kind = CXN_ReadClientKind(args);
        if (CXN_ClientKindText(kind) == nullptr) fuzz::fail("kind without text");
    }
    static auto vsr = std::make_shared<CXN_VSRController>();
    vsr->handleMessage(object);
    static auto cellular = std::make_shared<CXN_CellularController>();
    cellular->handleMessage(object);
    if (cellular->bandInfoType() != 0 && cellular->bandInfoType() != kCXNBandInfoNone &&
        (cellular->bandInfoType() & (cellular->bandInfoType() - 1)) != 0)
        fuzz::fail("band information type is not one technology");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
