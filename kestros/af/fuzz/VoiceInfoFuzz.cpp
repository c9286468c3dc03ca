// A stored output voice and the speech system's voice assets as they may be found in the
// preference files (any form, any content): each reads as a voice or as nothing, never a crash,
// and what reads writes back into a form that reads the same again.
#include "FuzzSupport.h"
#include "kestros/af/AFVoiceInfo.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    if (auto voice = af::AFVoiceInfo::initWithDictionaryRepresentation(*value)) {
        auto again = af::AFVoiceInfo::initWithDictionaryRepresentation(voice->dictionaryRepresentation());
        if (!again || !again->isEqual(*voice)) fuzz::fail("a voice does not read back");
        (void)voice->description();
    }
    if (auto asset = audio::VSVoiceAsset::fromDictionary(*value)) {
        auto again = audio::VSVoiceAsset::fromDictionary(asset->dictionary());
        if (!again || !(*again == *asset)) fuzz::fail("a voice asset does not read back");
    }
    return 0;
}
