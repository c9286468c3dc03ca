#pragma once

#include <string>
#include <string_view>

namespace marionel {

// The text with every "/" and "%" percent-encoded ("%2F", "%25"), so that it names one file in a
// folder; every other character stays as it is.
std::string mrnStringByEncodingIllegalFilenameCharacters(std::string_view text);

}  // namespace marionel
