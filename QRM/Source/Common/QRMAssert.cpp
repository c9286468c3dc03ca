/*
 * Turns a failed check into a reason text, stores it under a mutex and hands it to
 * kestros::assertionFailed. The crash report is the reading end: it takes the stored reason,
 * writes it to the system log and ends the process. The library error handlers log their details
 * first and then join the same failure path. The reason has to be stored before the report runs,
 * because the report prints nothing else.
 */
#include "QRM/Source/Common/QRMAssert.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Assert.h"
#include "kestros/log/Log.h"

namespace {
std::atomic<bool> gAsserting{false};
// Admits one caller to the crash report; gAsserting only publishes that the report has begun.
std::atomic_flag gReportStarted = ATOMIC_FLAG_INIT;
std::mutex gReasonMutex;
std::string gReason;
}  // namespace

// "/build/QRM/Source/A.cpp" becomes "QRM/Source/A". With both folders in the path the earlier one
// wins, so "/x/Telvane/QRM/A.cpp" becomes "Telvane/QRM/A". A path with neither folder keeps its
// full length and loses only the extension; null gives an empty name.
std::string qrmAssertionFileName(const char* file) {
    std::string_view f = file ? file : "";
    size_t best = std::string_view::npos;
    for (std::string_view top : {"QRM/", "Telvane/"}) {
        for (size_t pos = f.find(top); pos != std::string_view::npos; pos = f.find(top, pos + 1)) {
            // A folder name, not the tail of another name.
            if (pos == 0 || f[pos - 1] == '/') {
                // npos is the largest size_t, so the first match found replaces it.
                best = std::min(best, pos);
                break;
            }
        }
    }
    if (best != std::string_view::npos) f.remove_prefix(best);
    size_t slash = f.rfind('/');
    size_t dot = f.rfind('.');
    // The dot must follow the last slash; otherwise "a.b/file" would be cut to "a".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) f = f.substr(0, dot);
    return std::string(f);
}

void qrmAssertionFailure(const char* expression, const char* file, int line) {
    std::string reason = fmt::format("( {} ), in file {}, line: {}", expression, qrmAssertionFileName(file), line);
    // Stored without the "Assertion failure: " prefix, because the crash report adds the prefix
    // itself.
    setAssertionReason(reason);
    kestros::assertionFailed("Assertion failure: " + reason);
}

void qrmAssertionFailureErrno(const char* expression, const char* file, int line, int error) {
    std::string reason = fmt::format("( {} ), in file {}, line: {}, \"errno: {} ( {} )\"", expression,
                                     qrmAssertionFileName(file), line, error, std::strerror(error));
    setAssertionReason(reason);
    kestros::assertionFailed("Assertion failure: " + reason);
}

void setAssertionReason(std::string reason) {
    std::lock_guard<std::mutex> lock(gReasonMutex);
    gReason = std::move(reason);
}

// Returns a copy, so the caller holds no reference to gReason after the lock is released.
std::string assertionReason() {
    std::lock_guard<std::mutex> lock(gReasonMutex);
    return gReason;
}

bool isAsserting() { return gAsserting.load(); }

void reportCrashAssertion() {
    if (gReportStarted.test_and_set()) {
        // Another fatal signal arrived while the report runs: leave it to finish.
        for (;;) pause();
    }
    // Set before the reason is read, so isAsserting() is already true while the report is being
    // written.
    gAsserting = true;
    std::string text = "Assertion failure: " + assertionReason();
    // No stack-shot service on this platform: the text goes to the system log instead. The
    // long-history trace receives it once the ring log is in place.
    kestros::log::write(kestros::log::kErr, text);
    // _exit skips atexit handlers and static destructors, which could otherwise run on state that
    // is already broken.
    _exit(255);
}

void atqAssertionHandler(const ATQException& exception) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleMisc);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo, "QRM ASSERT from ATQ assertion: %s", exception.what.c_str());
    // The expression, file and line are fixed, so the reason is the same for every exception; the
    // exception's own text goes only to the log line above.
    qrmAssertionFailure("0 && \"ATQ assertion; see QRM log\"", "QRM/Source/Common/QRMAssert", 47);
}

void qmiParsingErrorHandler(uint16_t messageId, uint8_t tlvId, unsigned tlvLength) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleMisc);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo,
                    "QRM ASSERT: QMI parsing error in message with msgId=0x%04x during tlvId=0x%02x (tlv_len=%u)",
                    messageId, tlvId, tlvLength);
    qrmAssertionFailure("0 && \"QMI parsing error; see QRM log\"", "QRM/Source/Common/QRMAssert", 57);
}

void qmiSerializationErrorHandler(uint16_t messageId, std::ptrdiff_t bytesWritten, unsigned bufferSize) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleMisc);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo,
                    "QRM ASSERT: QMI serialization error in message with msgId=0x%04x (%td bytes written to buf of "
                    "size %u bytes)",
                    messageId, bytesWritten, bufferSize);
    qrmAssertionFailure("0 && \"QMI serialization error; see QRM log\"", "QRM/Source/Common/QRMAssert", 68);
}

void installAssertionHandlers() {
    // Neither the AT-command library nor a baseband codec of this platform takes a handler yet;
    // their callers reach the handlers above directly.
}
