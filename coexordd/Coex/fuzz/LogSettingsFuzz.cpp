// The debug domain's "LogInfo" value as the preference file holds it (any property-list form):
// every switch reads as on, off or missing, never a crash.
#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_Logging.h"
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
    auto s = CXN_LogInfoSettings::from(*value);
    if (!s.found && (s.logEnable || s.logToFile || s.logUnlimit || s.logLevels)) fuzz::fail("switches without a dictionary");
    if (s.found != value->isDictionary()) fuzz::fail("found disagrees with the type");
    if (s.logLevels) {
        unsigned int mask = 0;
        std::sscanf(s.logLevels->c_str(), "0x%08x", &mask);
        (void)CXN_Logging::categoryNames(mask);
    }
    return 0;
}
