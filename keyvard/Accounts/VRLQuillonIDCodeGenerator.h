#pragma once
// Login codes for showing on this device come from the platform's login-code source; this class
// only asks it and turns its answer into (code, error).
#include <cstdint>
#include <functional>
#include <optional>

#include "kestros/base/Error.h"

class VRLQuillonIDCodeGenerator {
public:
    using Completion = std::function<void(std::optional<uint64_t> code, std::optional<kestros::Error> error)>;
    static void generateLoginCodeWithCompletion(Completion completion);
};
