/*
 * Reads the sub-type and result code out of a backup log line and builds the event that goes into
 * the test data. The line class wraps a plain log line and interprets its fields on each call; the
 * event holds the derived values itself, so it does not depend on the line afterwards.
 */
#include "PeltoDiagnostics/History/DABackupRestoreLogLine.h"

#include <algorithm>
#include <limits>

#include "PeltoDiagnostics/Support/DADateFormatter.h"

namespace diagnostics {

using kestros::plist::Value;

// The constructor is protected, so std::make_shared could not reach it and new is used here.
std::shared_ptr<DABackupRestoreLogLine> DABackupRestoreLogLine::initWithLogLine(const DALogLine& logLine) {
    return std::shared_ptr<DABackupRestoreLogLine>(new DABackupRestoreLogLine(logLine));
}

std::optional<std::string> DABackupRestoreLogLine::eventSubType() const {
    if (fields().size() < 3) return std::nullopt;
    return fields()[2];
}

int64_t DABackupRestoreLogLine::backupCode() const { return valueFromFieldAtIndex(3); }

int64_t DABackupRestoreLogLine::backupRestoreEventType() const {
    auto subType = eventSubType();
    if (subType && (*subType == "NimbrelBackup" || *subType == "MelodelBackup")) return kDABackupEventType;
    return kDARestoreEventType;
}

// The code is narrowed by clamping: 4294967296 is stored as 2147483647, where wrapping would leave
// 0, the code for success.
std::shared_ptr<DABackupRestoreEvent> DABackupRestoreEvent::initWithDate(std::optional<double> date,
                                                                         const std::optional<std::string>& eventSubType,
                                                                         bool successfulBackup, int64_t eventCode) {
    auto event = std::make_shared<DABackupRestoreEvent>();
    event->date_ = date;
    // An absent sub-type equals none of these literals, so engine_ stays empty, as it does for an
    // unknown word.
    if (eventSubType == "MelodelBackup" || eventSubType == "MelodelRestore") event->engine_ = "Melodel";
    else if (eventSubType == "NimbrelBackup" || eventSubType == "NimbrelRestore") event->engine_ = "Nimbrel";
    // A code beyond 32 bits (a damaged line) is held at the nearest end rather than wrapped.
    event->code_ = int32_t(std::clamp<int64_t>(eventCode, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
    event->successful_ = successfulBackup;
    return event;
}

Value DABackupRestoreEvent::dictionary() const {
    Value date = date_ ? Value(DADateFormatter::sharedFormatter().formatterWithType(0)->stringFromDate(*date_)) : Value::null();
    return Value::dictionary({{"date", std::move(date)},
                              {"engine", engine_ ? Value(*engine_) : Value::null()},
                              {"code", Value(int64_t(code_))}});
}

}  // namespace diagnostics
