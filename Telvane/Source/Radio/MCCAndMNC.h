#pragma once
// A network's country and network code: the payload of serving-network events and the key of the
// carrier-bundle tables.
#include <ostream>
#include <string>
#include <string_view>

#include "Telvane/Source/Radio/MCC.h"
#include "Telvane/Source/Radio/MNC.h"

struct MCCAndMNC {
    MCC mcc;
    MNC mnc;

    MCCAndMNC() = default;
    MCCAndMNC(MCC m, MNC n) : mcc(std::move(m)), mnc(std::move(n)) {}
    MCCAndMNC(std::string mccText, std::string mncText) : mcc(std::move(mccText)), mnc(std::move(mncText)) {}
    // A PLMN text "310410": the first three characters are the country, the rest the network. A
    // text of three characters or fewer carries no network code, so both stay unset.
    static MCCAndMNC fromPlmn(std::string_view plmn);

    // The two texts joined ("310410"), as the carrier tables and clients spell a PLMN.
    std::string concatenated() const { return mcc.text() + mnc.text(); }

    bool operator==(const MCCAndMNC& other) const { return mcc == other.mcc && mnc == other.mnc; }
    // Map-key order: by the texts only, byte-wise, so 05 and 005 stay separate keys.
    bool operator<(const MCCAndMNC& other) const;
};

// "[310]-[410]".
std::ostream& operator<<(std::ostream& out, const MCCAndMNC& code);
