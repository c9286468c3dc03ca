#include "tapnard/HardwareManager/NFLog.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kestros/nfc/NFSharedLog.h"
#include "kestros/time/Clock.h"

namespace tapnard {

namespace {
constexpr int kArgumentLevel = -1;

struct UnitLevel {
    NFLogUnit unit;
    int level;  // kArgumentLevel: the call site's
};

constexpr UnitLevel kUnitLevels[] = {
    {NFLogUnit::AppletRecord, kArgumentLevel},
    {NFLogUnit::SecureElementRemoteAdminState, kArgumentLevel},
    {NFLogUnit::SessionBase, 4},
    {NFLogUnit::ECommerceRequestEncoder, 3},
    {NFLogUnit::UserAuthenticationClient, 3},
    {NFLogUnit::HostCardEmulationManager, 6},
    {NFLogUnit::SecureElementPaymentAuthorization, kArgumentLevel},
    {NFLogUnit::SecureElementRegistryApplications, 3},
    {NFLogUnit::SecureElementInventory, kArgumentLevel},
    {NFLogUnit::SecureElementRegistryCommands, kArgumentLevel},
    {NFLogUnit::SecureElementDumps, kArgumentLevel},
    {NFLogUnit::SecureElementWrapperCore, kArgumentLevel},
    {NFLogUnit::SecureElementSession, kArgumentLevel},
    {NFLogUnit::DriverWrapper, kArgumentLevel},
    {NFLogUnit::SecureElementObject, 3},
    {NFLogUnit::ProcessEntry, 5},
    {NFLogUnit::ContactlessPaymentSession, kArgumentLevel},
    {NFLogUnit::HostCardEmulationDeviceHandle, kArgumentLevel},
    {NFLogUnit::TelephonyCountryTracker, 6},
    {NFLogUnit::PaymentActivity, 3},
    {NFLogUnit::HardwareManager, kArgumentLevel},
    {NFLogUnit::ValueAddedServiceAgent, kArgumentLevel},
};

void writeRoutine(int level, const char* format, va_list args) {
    if (!format) return;
    // The copy lives on the stack: nothing is allocated for a line.
    char lineFormat[kNFLogFormatSize];
    size_t length = strnlen(format, kNFLogFormatSize);
    if (length >= kNFLogFormatSize) {
        ssize_t ignored = ::write(STDERR_FILENO, kNFLogFormatTooLong, sizeof kNFLogFormatTooLong - 1);
        (void)ignored;
        return;
    }
    std::memcpy(lineFormat, format, length + 1);
    while (length > 0 && (lineFormat[length - 1] == '\n' || lineFormat[length - 1] == '\r')) lineFormat[--length] = '\0';

    int64_t wall = kestros::time::wallNanoseconds();
    struct timeval now;
    now.tv_sec = static_cast<time_t>(wall / 1000000000);
    now.tv_usec = static_cast<suseconds_t>((wall % 1000000000) / 1000);
    if (now.tv_usec < 0) {
        now.tv_usec += 1000000;
        now.tv_sec -= 1;
    }

    kestros::nfc::NFSharedLogLock();
    kestros::nfc::NFSharedLogv(&now, level, lineFormat, args);
    kestros::nfc::NFSharedLogUnlock();
}
}  // namespace

int NFLogLevelForUnit(NFLogUnit unit, int requested) {
    for (const auto& entry : kUnitLevels)
        if (entry.unit == unit) return entry.level == kArgumentLevel ? requested : entry.level;
    return requested;
}

void NFLogv(NFLogUnit unit, int level, const char* format, va_list args) {
    writeRoutine(NFLogLevelForUnit(unit, level), format, args);
}

void NFLog(NFLogUnit unit, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NFLogv(unit, level, format, args);
    va_end(args);
}

void NFDriverLogv(int level, const char* format, va_list args) {
    writeRoutine(NFLogLevelForUnit(NFLogUnit::DriverWrapper, level), format, args);
}

void NFDriverLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NFDriverLogv(level, format, args);
    va_end(args);
}

void NFLogFormatMethodPrefix(char* out, const void* receiver, bool isClass, const char* className,
                             const char* method, int line) {
    auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(receiver) & 0xFFFFFFFFu);
    int n = std::snprintf(out, kNFLogPrefixSize, "%08x %c[%s %s]:%i ", address, isClass ? '+' : '-',
                          className ? className : "", method ? method : "", line);
    if (n < 0) out[0] = '\0';
}

void NFLogFormatFunctionPrefix(char* out, const char* function, int line) {
    int n = std::snprintf(out, kNFLogPrefixSize, "%s:%i ", function ? function : "", line);
    if (n < 0) out[0] = '\0';
}

void NFLogFunction(NFLogUnit unit, int level, const char* function, int line, const char* format, ...) {
    char prefix[kNFLogPrefixSize];
    NFLogFormatFunctionPrefix(prefix, function, line);
    char message[kNFLogFormatSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    if (n < 0) message[0] = '\0';
    NFLog(unit, level, "%s %s", prefix, message);
}

}  // namespace tapnard
