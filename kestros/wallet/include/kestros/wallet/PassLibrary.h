#pragma once

// The wallet's pass library: the passes the wearer keeps, one file per pass under
// "/var/mobile/Library/Passes/Cards" (device root), named by the SHA-256 of the pass's bytes, so
// that adding a pass twice keeps one. A pass is a pass package (a zip archive); anything else is
// refused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::wallet {

inline constexpr const char* kPassLibraryErrorDomain = "com.quillon.wallet.passes";
inline constexpr int64_t kPassLibraryErrorInvalidData = 1;
inline constexpr int64_t kPassLibraryErrorWriteFailed = 2;

class PassLibrary {
public:
    static PassLibrary& sharedInstance();

    // The completion gets the error (none on success) and whether the pass is in the library
    // now; it runs before addPassData returns.
    using Completion = std::function<void(const std::optional<Error>&, bool added)>;
    void addPassData(std::span<const uint8_t> data, const Completion& completion);

    // The files of the passes, sorted.
    std::vector<std::filesystem::path> passes() const;
    static std::filesystem::path directory();
};

}  // namespace kestros::wallet
