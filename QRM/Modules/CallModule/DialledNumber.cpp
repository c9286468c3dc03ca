#include "QRM/Modules/CallModule/DialledNumber.h"

#include "QRM/Modules/Common/CallPhoneNumberUtil.h"

QRMPhoneNumber classifyDialledNumber(const std::string& text, bool emergencyOnly) {
    return getPhoneNumberType(text, emergencyOnly);
}
