#pragma once
// The platform's source of login codes: a code shown on this device so that the account can sign
// in on another one. The source is given nothing and answers a code (six random digits) or its
// own numeric error code.
#include <cstdint>
#include <functional>
#include <optional>

namespace kestros::account {

struct VRLLoginCodeAnswer {
    std::optional<uint32_t> code;
    int64_t errorCode = 0;  // the source's code when there is no code
};

class VRLLoginCodeSource {
public:
    // Domain of the errors made from the source's codes.
    static constexpr const char* kErrorDomain = "com.quillon.logincode";
    // Codes are below this: six digits.
    static constexpr uint32_t kCodeLimit = 1000000;

    static VRLLoginCodeAnswer generateCode();

    // Tests: the answer comes from hook instead; none (and the singleton reset) puts the device's
    // source back.
    static void setHookForTesting(std::function<VRLLoginCodeAnswer()> hook);
};

}  // namespace kestros::account
