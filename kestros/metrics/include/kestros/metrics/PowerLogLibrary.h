#pragma once

// The power log's client library, which programs load by its fixed path at first use and whose
// two functions they look up by name. It takes the power log itself from the program that loads
// it (exported symbols), so that the events land in that process's metrics records.
//
//   bool <kShouldLogSymbol>(int event, const char* name)
//   void <kLogSymbol>(int event, const char* name, const kestros::plist::Value* dictionary)

namespace kestros::metrics {

// Under the device root.
inline constexpr const char* kPowerLogLibraryPath = "/System/Library/PrivateFrameworks/PowerJournal.framework/PowerJournal";
inline constexpr const char* kPowerLogShouldLogSymbol = "PJShouldLogRegisteredEvent";
inline constexpr const char* kPowerLogLogSymbol = "PJLogRegisteredEvent";

using PowerLogShouldLogFunction = bool (*)(int event, const char* name);
using PowerLogLogFunction = void (*)(int event, const char* name, const void* dictionary);

}  // namespace kestros::metrics
