#pragma once

// The printed forms shared by every serving-cell record.

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace cells {

template <class Cell>
std::ostream& printOptional(std::ostream& out, const std::optional<Cell>& cell) {
    if (!cell) return out << "< Not Present >";
    return out << *cell;
}

// The fields the 3GPP cells (GSM, UMTS, TD-SCDMA, LTE) open with, up to the cell identity.
template <class Cell>
std::ostream& print3gppHead(std::ostream& out, const Cell& cell) {
    out << "Index: " << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", MNC: " << cell.mnc;
    out << ", Band info: " << static_cast<unsigned>(cell.bandInfo);
    out << ", Area code: " << cell.areaCode;
    out << ", Cell ID: " << cell.cellId;
    return out;
}

template <class Cell>
std::ostream& printPosition(std::ostream& out, const Cell& cell) {
    out << ", Latitude: " << cell.latitude;
    out << ", Longitude: " << cell.longitude;
    return out;
}

template <class T>
std::string streamText(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace cells
