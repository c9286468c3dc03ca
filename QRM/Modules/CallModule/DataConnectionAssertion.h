#pragma once
// Keeps a cellular data connection wanted while a holder needs it: the data service records the
// assertion on the connection of its type by a weak reference, and the last holder's release
// removes it there. One type for both sides: the data service reads type and name.
#include <cstdint>
#include <memory>
#include <string>

#include "QRM/Modules/Data/DataTypes.h"

class DataConnectionAssertion {
public:
    // Tells the data service, when there is one; the token is returned either way.
    static std::shared_ptr<DataConnectionAssertion> create(std::string holderName, int32_t connectionType);
    // How many assertions of that type are alive now.
    static int assertedCount(int32_t connectionType);
    ~DataConnectionAssertion();
    DataConnectionAssertion(const DataConnectionAssertion&) = delete;
    DataConnectionAssertion& operator=(const DataConnectionAssertion&) = delete;

    int32_t getConnectionType() const { return type; }
    const std::string& getHolderName() const { return name; }

    const DataConnectionType type;
    const std::string name;

private:
    DataConnectionAssertion(int32_t t, std::string n) : type(static_cast<DataConnectionType>(t)), name(std::move(n)) {}
};
