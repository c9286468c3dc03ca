#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"

#include <sstream>

std::ostream& operator<<(std::ostream& out, const RegisteredNetworkInfo& info) {
    out << '[' << getRadioAccessTechnologyName(info.rat) << ", " << getDataModeName(info.dataMode) << ", "
        << getRegistrationStatusName(info.regStatus);
    out << ", GSM: " << info.gsm << ", UMTS: " << info.umts << ", TDSCDMA: " << info.tdscdma << ", LTE: " << info.lte
        << ", CDMA 1x " << info.cdma1x << ", EVDO: " << info.evdo;
    out << ", HDR SubnetMask Length: ";
    if (info.hdrSubnetMaskLength) out << ' ' << static_cast<unsigned>(*info.hdrSubnetMaskLength);
    else out << "--";
    out << ", Is home system: ";
    if (info.isHomeSystem) out << ' ' << (*info.isHomeSystem ? '1' : '0');
    else out << "--";
    return out << ']';
}

std::string toString(const RegisteredNetworkInfo& info) {
    std::ostringstream out;
    out << info;
    return out.str();
}
