#pragma once

#include <map>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::bundle {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// Errors of this module.
inline constexpr const char* kErrorDomain = "kestros.bundle";
enum class ErrorCode : int64_t {
    NotABundle = 1,        // folder or Info.plist missing or unreadable
    InvalidInfo = 2,       // Info.plist does not decode to a dictionary
    InvalidName = 3,       // a file name with "/" or "..", or empty
    NoExecutable = 4,      // no "CFBundleExecutable", or the file is missing
    LoadFailed = 5,        // dlopen failed (its text in the description)
    MissingSymbol = 6,     // the factory or a looked-up function is not exported
    NoPrincipalClass = 7,  // no "NSPrincipalClass"
    UnknownClass = 8,      // the class is not in the class registry
    InvalidTable = 9,      // a string table that does not parse
    NotLoadable = 10,      // the executable is no shared library this machine can load
};

inline Error bundleError(ErrorCode code, std::string message) {
    return Error(kErrorDomain, static_cast<int64_t>(code), std::move(message));
}

// A string table file: either a property list (XML or binary) whose top level is a dictionary of
// strings (other values are skipped), or the text form
//     /* comment */  // comment
//     "key" = "value";   key = value;   "key";   (the last: the value is the key)
// in UTF-8 or UTF-16 with a byte-order mark. Quoted strings take the escapes \n \t \r \a \b \f
// \v \" \' \\, octal \ooo and \uXXXX / \UXXXX (surrogate pairs joined); unquoted tokens are
// letters, digits and _ . $ : / -. A later entry for a key wins. Errors say the line.
Result<StringsTable> parseStringsTable(std::string_view bytes);

}  // namespace kestros::bundle
