#include "Telvane/Source/Radio/MCCAndMNC.h"

MCCAndMNC MCCAndMNC::fromPlmn(std::string_view plmn) {
    if (plmn.size() <= 3) return {};
    return MCCAndMNC(std::string(plmn.substr(0, 3)), std::string(plmn.substr(3)));
}

bool MCCAndMNC::operator<(const MCCAndMNC& other) const {
    if (int c = mcc.text().compare(other.mcc.text()); c != 0) return c < 0;
    return mnc.text() < other.mnc.text();
}

std::ostream& operator<<(std::ostream& out, const MCCAndMNC& code) {
    return out << code.mcc << '-' << code.mnc;
}
