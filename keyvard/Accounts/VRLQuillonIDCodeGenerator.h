#pragma once
// Login codes for showing on this device come from the platform's login-code source; this class
// only asks it and turns its answer into (code, error).
#include <cstdint>
#include <functional>
#include <optional>

#include "kestros/base/Error.h"

namespace keyvard {

// What the login-code source answers: a code, or the source's numeric error code.
struct VRLLoginCodeAnswer {
    std::optional<uint32_t> code;
    int64_t errorCode = 0;
};

class VRLQuillonIDCodeGenerator {
public:
    // (code or none, error or none); the code fits in 32 bits.
    using Completion = std::function<void(std::optional<int64_t> code, std::optional<kestros::Error> error)>;
    using Source = std::function<VRLLoginCodeAnswer()>;

    // The source's failure gives an error of kLoginCodeErrorDomain with its code.
    static constexpr const char* kLoginCodeErrorDomain = "com.quillon.logincode";

    static void generateLoginCodeWithCompletion(Completion completion);

    // The source asked (the device's by default: six random digits); tests put a scripted one in
    // place and reset it with none.
    static void setSource(Source source);
};

}  // namespace keyvard
