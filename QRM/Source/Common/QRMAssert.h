#pragma once
// Broken internal assumptions of the radio stack are fatal: one fixed report, then the process
// ends and the platform restarts the daemon.
#include <cstddef>
#include <cstdint>
#include <string>

// Writes "Assertion failure: ( <expr> ), in file <file>, line: <line>" (file relative to the
// source tree, without extension) to the system log and ends the process.
[[noreturn]] void qrmAssertionFailure(const char* expression, const char* file, int line);
// The same with ", \"errno: <n> ( <text> )\"" appended, for failed system calls.
[[noreturn]] void qrmAssertionFailureErrno(const char* expression, const char* file, int line, int error);
// "QRM/Source/Common/QRMLog.cpp" from a full compiler path: from the first "QRM/" or "Telvane/"
// on, without the extension.
std::string qrmAssertionFileName(const char* file);

#define QRM_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::qrmAssertionFailure(#cond, __FILE__, __LINE__))
#define QRM_ASSERT_ERRNO(cond, err) \
    ((cond) ? static_cast<void>(0) : ::qrmAssertionFailureErrno(#cond, __FILE__, __LINE__, (err)))

// The reason the process is going down, as the crash report shows it.
void setAssertionReason(std::string reason);
std::string assertionReason();

// The crash report; runs at most once per process (a second fatal signal while it runs does
// nothing) and ends the process with status 255.
[[noreturn]] void reportCrashAssertion();
// True once the crash report started.
bool isAsserting();

// Handlers for the AT-command library and the baseband message codec.
struct ATQException {
    std::string what;
};
[[noreturn]] void atqAssertionHandler(const ATQException& exception);
[[noreturn]] void qmiParsingErrorHandler(uint16_t messageId, uint8_t tlvId, unsigned tlvLength);
[[noreturn]] void qmiSerializationErrorHandler(uint16_t messageId, std::ptrdiff_t bytesWritten, unsigned bufferSize);

// Installs the three handlers above where the libraries take them; runs before main.
void installAssertionHandlers();
