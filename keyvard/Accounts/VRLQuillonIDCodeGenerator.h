#pragma once
// Login codes for showing on this device come from the platform's login-code source; this class
// only asks it and turns its answer into (code, error).
#include <cstdint>
#include <functional>
#include <optional>

#include "kestros/account/VRLLoginCodeSource.h"
#include "kestros/base/Error.h"

namespace keyvard {

// What the login-code source answers: a code, or the source's numeric error code.
using VRLLoginCodeAnswer = kestros::account::VRLLoginCodeAnswer;

class VRLQuillonIDCodeGenerator {
public:
    // (code or none, error or none); the code fits in 32 bits.
    using Completion = std::function<void(std::optional<int64_t> code, std::optional<kestros::Error> error)>;
    using Source = std::function<VRLLoginCodeAnswer()>;

    // The source's failure gives an error of kLoginCodeErrorDomain with its code.
    static constexpr const char* kLoginCodeErrorDomain = kestros::account::VRLLoginCodeSource::kErrorDomain;

    static void generateLoginCodeWithCompletion(Completion completion);

    // Tests: puts a scripted answer in the source's place (none: the device's again).
    static void setSource(Source source) { kestros::account::VRLLoginCodeSource::setHookForTesting(std::move(source)); }
};

}  // namespace keyvard
