#include "Telvane/Source/Radio/OperatorCode.h"

#include <sstream>

OperatorCode::OperatorCode(std::string text) : text_(std::move(text)) {
    std::istringstream in(text_);
    unsigned short v = 0;
    in >> v;  // on failure the stream stores 0 (no digits) or the maximum (overflow)
    value_ = v;
}

std::ostream& operator<<(std::ostream& out, const OperatorCode& code) {
    return out << '[' << code.text() << ']';
}
