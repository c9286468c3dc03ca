// A client's requests, options and errors as they arrive over the assistant services (a property
// list): each reads into its record or is refused in its own domain, and a record read writes
// back into a form that reads the same again.
#include "FuzzSupport.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::af;

namespace {
template <class R>
void refusedInDomain(const R& r) {
    if (!r && r.error().domain() != kAFServiceValueErrorDomain) fuzz::fail("refusal in another domain");
}
}  // namespace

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
    auto info = AFRequestInfoFromPlist(*value);
    refusedInDomain(info);
    if (info && !AFRequestInfoFromPlist(AFRequestInfoToPlist(*info))) fuzz::fail("request information does not read back");
    auto speech = AFSpeechRequestOptionsFromPlist(*value);
    refusedInDomain(speech);
    if (speech && !AFSpeechRequestOptionsFromPlist(AFSpeechRequestOptionsToPlist(*speech)))
        fuzz::fail("speech options do not read back");
    auto dictation = AFDictationOptionsFromPlist(*value);
    refusedInDomain(dictation);
    if (dictation && !AFDictationOptionsFromPlist(AFDictationOptionsToPlist(*dictation)))
        fuzz::fail("dictation options do not read back");
    auto voice = AFVoiceInfoFromPlist(*value);
    refusedInDomain(voice);
    if (voice && !(AFVoiceInfoFromPlist(AFVoiceInfoToPlist(*voice)).value() == *voice)) fuzz::fail("a voice does not read back");
    auto error = AFErrorFromPlist(*value);
    refusedInDomain(error);
    if (error && *error && !AFErrorFromPlist(AFErrorToPlist(**error))) fuzz::fail("an error does not read back");
    return 0;
}
