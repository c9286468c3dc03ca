#include "Telvane/Source/Cells/UmtsCell.h"

#include <sstream>

std::ostream& operator<<(std::ostream& out, const UmtsCell& cell) {
    out << "Index: " << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", MNC: " << cell.mnc;
    out << ", Band info: " << static_cast<unsigned>(cell.bandInfo);
    out << ", Area code: " << cell.areaCode;
    out << ", Cell ID: " << cell.cellId;
    out << ", UARFCN: " << cell.uarfcn;
    out << ", SCN: " << cell.scn;
    out << ", Latitude: " << cell.latitude;
    out << ", Longitude: " << cell.longitude;
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<UmtsCell>& cell) {
    if (!cell) return out << "< Not Present >";
    return out << *cell;
}

std::string toString(const UmtsCell& cell) {
    std::ostringstream out;
    out << cell;
    return out.str();
}

std::string toString(const std::optional<UmtsCell>& cell) {
    std::ostringstream out;
    out << cell;
    return out.str();
}
