#pragma once

// The daemon object of the companion app daemon. So far: the debug texts its level-7 log lines
// use for the commands it exchanges with the phone.

#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelAppServer {
public:
    // Each is the empty text while the debug flag is off.
    // The elements joined with ", ".
    static std::string logStringArray(const std::vector<std::string>& strings);
    // "keys: k1, k2," of the peer property list the bytes hold; "can't decode data" (logged) when
    // they do not decode.
    static std::string decodeOutData(std::span<const uint8_t> bytes);
    // "keys:" and one part per key of a command; the offer under "aik" is never written.
    static std::string logDictionary(const kestros::plist::Value& command);
};

}  // namespace marionel
