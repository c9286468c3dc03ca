// The agent's authentication challenge and a response dictionary as they come over QPC: a
// property list (any form) whose top-level dictionary is read as both records. A record that
// reads as valid must serialise again.
#include <cstdlib>

#include "FuzzSupport.h"
#include "QRM/Modules/CallModule/ImsAuthRecords.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value.ok() || !value->isDictionary()) return 0;
    auto dict = kestros::qpc::fromPlist(*value);
    ims::aka::Request request;
    if (request.Deserialize(dict) && request.isValid() && request.rand.empty()) abort();
    ims::aka::Response response;
    if (response.Deserialize(dict)) {
        auto again = response.Serialize();
        if (!again) abort();
    }
    ims::AuthChallengeResponse answer;
    answer.response = std::make_unique<ims::aka::Response>(response);
    if (!answer.Serialize()) abort();
    return 0;
}
