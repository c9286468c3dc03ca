#pragma once
// Log lines of the daemon. Every line reads "<prefix> <message>" and goes to the shared log with
// a syslog level (3 error, 4 warning, 5 notice, 6 info). The prefix names where the line comes
// from: "%08x %c[%s %s]:%i " (receiver address, '+' for a class and '-' for an instance, class,
// method, line) in methods, "%s:%i " (function, line) elsewhere.
//
// Each unit of the daemon logs through the one routine below with its unit: some units log
// every line at a fixed level whatever the call site asks for (the table in NFLog.cpp). The
// routine formats nothing on the heap; a method call site's message text is one string a line.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tapnard {

// Room for one prefix, its terminating zero included; a longer prefix is cut.
inline constexpr size_t kNFLogPrefixSize = 128;
// Room for a line format, its terminating zero included; a longer format is not logged.
inline constexpr size_t kNFLogFormatSize = 2048;
// Written to standard error, as it stands, in place of a line whose format does not fit.
inline constexpr char kNFLogFormatTooLong[] = "Format exceedes max line length";

enum class NFLogUnit {
    AppletRecord,
    SecureElementRemoteAdminState,
    SessionBase,
    ECommerceRequestEncoder,
    UserAuthenticationClient,
    HostCardEmulationManager,
    SecureElementPaymentAuthorization,
    SecureElementRegistryApplications,
    SecureElementInventory,
    SecureElementRegistryCommands,
    SecureElementDumps,
    SecureElementWrapperCore,
    SecureElementSession,
    DriverWrapper,
    SecureElementObject,
    ProcessEntry,
    ContactlessPaymentSession,
    HostCardEmulationDeviceHandle,
    TelephonyCountryTracker,
    PaymentActivity,
    HardwareManager,
    ValueAddedServiceAgent,
};

// The level a unit's lines are written at: its fixed level, or `requested` when it has none.
int NFLogLevelForUnit(NFLogUnit unit, int requested);

// The routine: one line of `format` with its arguments. Trailing line feeds and carriage returns
// of the format are dropped; a format of kNFLogFormatSize bytes or more writes
// kNFLogFormatTooLong to standard error instead. Never fails towards the caller.
void NFLogv(NFLogUnit unit, int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
void NFLog(NFLogUnit unit, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The controller driver wrapper's routine, split as the driver wants it: the core takes an
// argument list and is the driver's log function, so that the driver's own lines take the same
// steps; the front is what the wrapper's call sites use.
void NFDriverLogv(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void NFDriverLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
using NFDriverLogFunction = void (*)(int level, const char* format, va_list args);
inline constexpr NFDriverLogFunction kNFDriverLogFunction = &NFDriverLogv;

// Prefixes, written into `out` (kNFLogPrefixSize bytes, always terminated). The address is the
// low 32 bits of the receiver's.
void NFLogFormatMethodPrefix(char* out, const void* receiver, bool isClass, const char* className,
                             const char* method, int line);
void NFLogFormatFunctionPrefix(char* out, const char* function, int line);

// A line from a method: the prefix, then the message formatted from `format` and its arguments.
template <class... Args>
void NFLogMethod(NFLogUnit unit, int level, const void* receiver, bool isClass, const char* className,
                 const char* method, int line, fmt::format_string<Args...> format, Args&&... args) {
    char prefix[kNFLogPrefixSize];
    NFLogFormatMethodPrefix(prefix, receiver, isClass, className, method, line);
    std::string message = fmt::format(format, std::forward<Args>(args)...);
    NFLog(unit, level, "%s %s", prefix, message.c_str());
}

// A line from a function outside any method: "%s:%i " and a printf-style message formatted into
// kNFLogFormatSize bytes.
void NFLogFunction(NFLogUnit unit, int level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace tapnard

// Call sites inside a member function (NF_LOG_INSTANCE) or a static one (NF_LOG_CLASS); the class
// name is given, the method is the enclosing function. Inside a block a method queued, the
// enclosing function is the block's, so NF_LOG_QUEUED names the queuing method itself.
#define NF_LOG_INSTANCE(unit, level, className, ...) \
    ::tapnard::NFLogMethod((unit), (level), this, false, (className), __func__, __LINE__, __VA_ARGS__)
#define NF_LOG_CLASS(unit, level, receiver, className, ...) \
    ::tapnard::NFLogMethod((unit), (level), (receiver), true, (className), __func__, __LINE__, __VA_ARGS__)
#define NF_LOG_QUEUED(unit, level, className, method, ...) \
    ::tapnard::NFLogMethod((unit), (level), this, false, (className), (method), __LINE__, __VA_ARGS__)
#define NF_LOG_FUNCTION(unit, level, ...) ::tapnard::NFLogFunction((unit), (level), __func__, __LINE__, __VA_ARGS__)
