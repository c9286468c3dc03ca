#pragma once

// Backup history (test 3738) and backup-restore history (test 3745): the latest backup (or
// restore: every backup-log event that is not a backup) of the last fourteen days and the latest
// successful one, from the "backup" lines of the general log.
//   backup:  no backup -> -101; backups but none successful -> -102; else 0.
//   restore: none -> 0; restores but none successful -> -102; else 0.

#include <cstdint>
#include <memory>
#include <mutex>

#include "PeltoDiagnostics/History/DABackupRestoreLogLine.h"
#include "PeltoDiagnostics/History/DALogCollectionOperation.h"

namespace diagnostics {

inline constexpr int64_t kDABackupHistoryTestID = 3738;
inline constexpr int64_t kDABackupRestoreHistoryTestID = 3745;

// What both tests share: the selection of one event type.
class DABackupRestoreHistoryBase : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    // "backup".
    DALogIDs getLogIDs() override;

protected:
    struct Latest {
        std::shared_ptr<DABackupRestoreEvent> last;
        std::shared_ptr<DABackupRestoreEvent> lastSuccessful;
    };
    // The latest and latest successful events of eventType among logLines().
    Latest selectEvents(int64_t eventType) const;
    mutable std::mutex eventsMutex_;
};

class DABackupHistoryTest : public DABackupRestoreHistoryBase {
public:
    void start() override;
    void parseLogs();
    std::shared_ptr<DABackupRestoreEvent> lastBackupEvent() const;
    std::shared_ptr<DABackupRestoreEvent> lastSuccessfulBackupEvent() const;

private:
    std::shared_ptr<DABackupRestoreEvent> lastBackupEvent_;
    std::shared_ptr<DABackupRestoreEvent> lastSuccessfulBackupEvent_;
};

class DABackupRestoreHistoryTest : public DABackupRestoreHistoryBase {
public:
    void start() override;
    void parseLogs();
    std::shared_ptr<DABackupRestoreEvent> lastBackupRestoreEvent() const;
    std::shared_ptr<DABackupRestoreEvent> lastSuccessfulBackupRestoreEvent() const;

private:
    std::shared_ptr<DABackupRestoreEvent> lastBackupRestoreEvent_;
    std::shared_ptr<DABackupRestoreEvent> lastSuccessfulBackupRestoreEvent_;
};

}  // namespace diagnostics
