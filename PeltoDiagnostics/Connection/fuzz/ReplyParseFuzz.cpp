// A server reply as the session manager reads it: any bytes either parse to a dictionary, which the
// validity rule then judges and the command reader takes apart, or give none with an error; never
// a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DAMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace diagnostics;
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<DAError> error;
    auto reply = DAConnectionUtilites::parseJSONResponseWithData(text, &error);
    if (!reply) {
        if (!error) kestros::fuzz::fail("a reply that did not parse gave no error");
        return 0;
    }
    if (!reply->isDictionary()) kestros::fuzz::fail("a parsed reply is not a dictionary");
    const bool valid = DAConnectionUtilites::isValidResponse(*reply);
    if (valid) {
        if (const auto* status = reply->get("statusResponse"); status && status->isDictionary()) {
            DACommandResponse command(*status);
            (void)command.dictionary();
        }
    }
    return 0;
}
