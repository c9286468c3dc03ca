#include "Marionel/MarionelCommon/MRNExtras.h"

namespace marionel {

std::string mrnStringByEncodingIllegalFilenameCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out += "%2F";
        else if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

}  // namespace marionel
