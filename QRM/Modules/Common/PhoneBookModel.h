#pragma once
// The radio's SIM phone-book model. A device without a baseband has none.
#include <cstdint>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"

struct PhoneBookEntry {
    int32_t index = -1;
    std::string name;
    QRMPhoneNumber number;
    QRMPhoneNumber altNumber;
    std::string group;
    std::string altText;
    std::string email;
    bool hidden = false;
};

class PhoneBookModel {
public:
    virtual ~PhoneBookModel();

    // Phone book 0 to 3; the password is passed on unchanged and never logged.
    virtual void select(int32_t phoneBook, const std::string& password) = 0;
    virtual void saveContact(int32_t index, const QRMPhoneNumber& number, const std::string& name) = 0;
    virtual void fetch() = 0;
    virtual int32_t getEntryCount() = 0;
    // True when found.
    virtual bool getEntry(int32_t index, PhoneBookEntry& entry) = 0;
};
