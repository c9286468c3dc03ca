#pragma once

#include <string>

#include "kestros/base/Object.h"

// The interface the test host and the test plug-in share.
class Greeter : public kestros::Object {
public:
    virtual std::string greet(const std::string& name) const = 0;
};
