#pragma once

// Backup lines of the general log (type "backup"): field 2 the event's sub-type ("NimbrelBackup",
// "MelodelBackup" for backups; "NimbrelRestore", "MelodelRestore" or another word otherwise),
// field 3 its result code (0: success). Each selected line becomes a DABackupRestoreEvent, which
// is also what the server gets.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PeltoDiagnostics/History/DALogLine.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr int64_t kDABackupEventType = 1000;
inline constexpr int64_t kDARestoreEventType = 1001;

class DABackupRestoreLogLine : public DALogLine {
public:
    static std::shared_ptr<DABackupRestoreLogLine> initWithLogLine(const DALogLine& logLine);

    // Field 2 when the line has at least three fields.
    std::optional<std::string> eventSubType() const;
    // The leading integer of field 3; 0 when absent.
    int64_t backupCode() const;
    bool didSucceed() const { return backupCode() == 0; }
    // 1000 for the two backup sub-types, 1001 for anything else (none included).
    int64_t backupRestoreEventType() const;

protected:
    explicit DABackupRestoreLogLine(const DALogLine& logLine) : DALogLine(FromLogLine{}, logLine) {}
};

class DABackupRestoreEvent {
public:
    static std::shared_ptr<DABackupRestoreEvent> initWithDate(std::optional<double> date,
                                                              const std::optional<std::string>& eventSubType,
                                                              bool successfulBackup, int64_t eventCode);

    // {"date": type-0 text or null, "engine": text or null, "code": number}.
    kestros::plist::Value dictionary() const;

    std::optional<double> date() const { return date_; }
    // "Melodel" or "Nimbrel" from the sub-type; none for any other.
    const std::optional<std::string>& engine() const { return engine_; }
    int32_t backupRestoreEventCode() const { return code_; }
    bool successfulBackup() const { return successful_; }

private:
    std::optional<double> date_;
    std::optional<std::string> engine_;
    int32_t code_ = 0;
    bool successful_ = false;
};

}  // namespace diagnostics
