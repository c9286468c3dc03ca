#pragma once

// Data-protection classes of files, emulated: the class of an item is kept in an extended
// attribute, and a process-wide "locked" switch stands for the device's lock state. While locked,
// setting a class other than the current one fails with EPERM, as the platform reports it.
// Classes: 0 none requested, 1 complete, 2 complete unless open, 3 until first unlock, 4 none.

#include <functional>

#include "kestros/base/Error.h"

namespace kestros::bundle {

inline constexpr const char* kProtectionClassAttribute = "user.com.quillon.protection-class";

// The class of an open item; 0 when none was ever set. POSIX errors as the calls give them.
Result<int> protectionClassOfDescriptor(int fd);
Status setProtectionClassOfDescriptor(int fd, int protectionClass);

void setDeviceLocked(bool locked);
bool deviceLocked();
// Runs block once on the thread that next unlocks the device (at once when it is unlocked).
void runAfterNextUnlock(std::function<void()> block);

// Test hook: an errno for setting a class on a descriptor (0 lets the call go on).
void setProtectionClassFaultForTests(std::function<int(int fd, int protectionClass)> fault);

}  // namespace kestros::bundle
