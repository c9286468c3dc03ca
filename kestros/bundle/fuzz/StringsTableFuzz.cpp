// String tables in every form they come in (text in UTF-8 or UTF-16, property lists): any bytes
// give a table or InvalidTable, and a text table written back in the text form reads the same.
#include <string>

#include "FuzzSupport.h"
#include "kestros/bundle/StringsTable.h"

using namespace kestros;

namespace {

// The text form with every byte of keys and values escaped where it could be misread.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto table = bundle::parseStringsTable(fuzz::text(data, size));
    if (!table) {
        if (table.error().domain() != bundle::kErrorDomain) fuzz::fail("error outside the bundle domain");
        return 0;
    }
    std::string text;
    bool writable = true;
    for (const auto& [k, v] : *table) {
        if (!validUtf8(k) || !validUtf8(v) || k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
            writable = false;
        text += quoted(k) + " = " + quoted(v) + ";\n";
    }
    if (!writable) return 0;
    auto again = bundle::parseStringsTable(text);
    if (!again) fuzz::fail("a written table does not parse:", again.error().localizedDescription());
    if (*again != *table) fuzz::fail("a written table reads differently");
    return 0;
}
