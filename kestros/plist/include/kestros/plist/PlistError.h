#pragma once

#include <cstdint>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::plist {

// Every failure of this module is an Error in this domain with one of these codes and a
// one-line description saying what was wrong and, where it helps, where.
inline constexpr const char* kErrorDomain = "kestros.plist";

enum class ErrorCode : int64_t {
    Corrupt = 1,        // malformed or truncated encoded data
    Unsupported = 2,    // a valid form this module does not read, or a value a form cannot carry
    TooDeep = 3,        // nesting deeper than kMaxDepth
    FileError = 4,      // reading or writing a file failed (underlying POSIX error attached)
    ClassRefused = 5,   // keyed archive: class not in the allowed set
    ArchiveInvalid = 6  // keyed archive: bad layout, missing decoder, wrong type, cycle
};

// Containers nest at most this deep in every codec, reading and writing.
inline constexpr int kMaxDepth = 512;

inline Error makeError(ErrorCode code, std::string message) {
    return Error(kErrorDomain, static_cast<int64_t>(code), std::move(message));
}

}  // namespace kestros::plist
