#include "QRM/Modules/CallModule/DialledNumber.h"

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"

QRMPhoneNumber classifyDialledNumber(const std::string& text, bool emergencyOnly) {
    QRMPhoneNumber normalised(text);
    std::string all = normalised.getDigits();
    int32_t clir = 3;
    if (all.rfind("*31#", 0) == 0) {
        clir = 1;
        all.erase(0, 4);
    } else if (all.rfind("#31#", 0) == 0) {
        clir = 2;
        all.erase(0, 4);
    }
    size_t split = all.find_first_of(",;");
    std::string numberPart = split == std::string::npos ? all : all.substr(0, split);
    std::string dtmf = split == std::string::npos ? std::string() : all.substr(split);

    QRMPhoneNumber n(normalised.getTypeOfNumber(), numberPart);
    n.setClirMode(clir);
    n.setPostDialDigits(dtmf);

    auto setType = [&](PhoneNumberType t) { n.setType(t); };
    if (numberPart.empty() || numberPart.size() > kMaxNumberPartLength) {
        setType(kPhoneNumberError);
    } else if (EmergencyNumbers::instance().isEmergencyNumber(n)) {
        // type and category set by the match
    } else if (emergencyOnly) {
        setType(kPhoneNumberError);
    } else if (isOmadmClearCode(numberPart)) {
        setType(kPhoneNumberOMADMClear);
    } else if (isOtaspNumber(numberPart)) {
        setType(kPhoneNumberOTASP);
    } else if (numberPart.rfind("*272", 0) == 0 && numberPart.size() > 4) {
        setType(kPhoneNumberWPS);
    } else if ((numberPart.front() == '*' || numberPart.front() == '#') && numberPart.back() == '#') {
        // Supplementary-service and USSD strings; the USSD service tells them apart.
        setType(numberPart.size() <= 5 && numberPart[1] == '#' ? kPhoneNumberMMI : kPhoneNumberUSSD);
    } else {
        setType(kPhoneNumberNormal);
    }
    return n;
}
