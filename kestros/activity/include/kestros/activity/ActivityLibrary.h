#pragma once

// The platform library that provides the activity advertiser and scanner classes. A program opens
// it at its first class lookup and looks each class up by name: "KRActivityAdvertiser" (its
// shared instance) and "KRActivityScanner" (a new instance per call).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestros/base/Object.h"

namespace kestros::activity::library {

// The path programs open it by.
inline constexpr const char* kActivityLibraryPath = "/System/Library/PrivateFrameworks/KRActivity.framework/KRActivity";

struct ActivityClass {
    std::string name;
    // The class's shared instance (the advertiser's), nullptr for a class without one.
    std::function<std::shared_ptr<Object>()> sharedInstance;
    // A new instance.
    std::function<std::shared_ptr<Object>()> create;
};

// Opens the library (once per process); false when it is unavailable.
bool open();
bool isOpen();
// Opens the library when needed; nullptr for an unknown name or an unavailable library.
const ActivityClass* classNamed(std::string_view name);

// Tests: make the library unavailable (as on a device without the component), or available again.
void setAvailableForTests(bool available);

}  // namespace kestros::activity::library
