#include "Marionel/MarionelCommon/MRNFont.h"

#include "Marionel/MarionelCommon/MRNError.h"

namespace marionel {

void MRNFont::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeValue(kMRNFontAttributesKey, font_.isDictionary() ? font_ : kestros::plist::Value::dictionary({}));
}

kestros::Result<std::shared_ptr<MRNFont>> MRNFont::decode(kestros::plist::Unarchiver& coder) {
    auto attributes = coder.decodeValue(kMRNFontAttributesKey);
    if (!attributes || !attributes->isDictionary())
        return kestros::Error(kMRNErrorDomain, 1, "font archive without its attribute dictionary");
    return std::make_shared<MRNFont>(std::move(*attributes));
}

}  // namespace marionel
