/*
 * Picks the latest event and the latest successful event out of the backup lines and reports both
 * with a status. Both tests run the same path: the base start(), then parseLogs(), which calls
 * selectEvents() with its own event type, stores the pair under eventsMutex_ and sets the status,
 * then the data and finish(). They differ in the event type, the keys of the data and the status
 * given when nothing was found.
 */
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

// The new event replaces the current one when the current one's date lies before it. An undated
// line gives no usable difference: it never replaces anything, and a dated one replaces it (an
// undated line early in the log would otherwise hide every dated event after it).
bool later(const std::shared_ptr<DABackupRestoreEvent>& current, const DABackupRestoreEvent& candidate) {
    if (!current) return true;
    // This check comes before the next one so that of two undated events the first stays.
    if (!candidate.date()) return false;
    if (!current->date()) return true;
    // With current at 100 and candidate at 160 the difference is -60 and the candidate wins; equal
    // dates give 0, so the earlier line keeps its place.
    return *current->date() - *candidate.date() < 0;
}

Value dictionaryOrNull(const std::shared_ptr<DABackupRestoreEvent>& event) {
    return event ? event->dictionary() : Value::null();
}

}  // namespace

// One override answers both base classes, since each declares getLogIDs() as virtual.
DALogIDs DABackupRestoreHistoryBase::getLogIDs() { return std::vector<std::string>{"backup"}; }

DABackupRestoreHistoryBase::Latest DABackupRestoreHistoryBase::selectEvents(int64_t eventType) const {
    Latest latest;
    for (const std::shared_ptr<DALogLine>& line : logLines()) {
        if (!line) continue;
        auto backupLine = DABackupRestoreLogLine::initWithLogLine(*line);
        if (backupLine->backupRestoreEventType() != eventType) continue;
        auto event = DABackupRestoreEvent::initWithDate(backupLine->date(), backupLine->eventSubType(),
                                                        backupLine->didSucceed(), backupLine->backupCode());
        // The two choices are independent: a failed event dated after a success becomes last and
        // leaves lastSuccessful alone, while one event may fill both places.
        if (event->successfulBackup() && later(latest.lastSuccessful, *event)) latest.lastSuccessful = event;
        if (later(latest.last, *event)) latest.last = event;
    }
    return latest;
}

void DABackupHistoryTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    if (auto result = testResult()) {
        result->setData(Value::dictionary({{"lastBackupEvent", dictionaryOrNull(lastBackupEvent())},
                                           {"lastSuccessfulBackupEvent", dictionaryOrNull(lastSuccessfulBackupEvent())}}));
    }
    finish();
}

void DABackupHistoryTest::parseLogs() {
    Latest latest = selectEvents(kDABackupEventType);
    {
        // Both members change under one lock; the block ends before the result is touched.
        std::lock_guard lock(eventsMutex_);
        lastBackupEvent_ = latest.last;
        lastSuccessfulBackupEvent_ = latest.lastSuccessful;
    }
    auto result = testResult();
    if (!result) return;
    // The base start() has already set 0, which stays when a successful backup exists.
    if (!latest.last) result->setTestStatus(-101);
    else if (!latest.lastSuccessful) result->setTestStatus(-102);
}

std::shared_ptr<DABackupRestoreEvent> DABackupHistoryTest::lastBackupEvent() const {
    std::lock_guard lock(eventsMutex_);
    return lastBackupEvent_;
}

std::shared_ptr<DABackupRestoreEvent> DABackupHistoryTest::lastSuccessfulBackupEvent() const {
    std::lock_guard lock(eventsMutex_);
    return lastSuccessfulBackupEvent_;
}

void DABackupRestoreHistoryTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    if (auto result = testResult()) {
        result->setData(
            Value::dictionary({{"lastBackupRestoreEvent", dictionaryOrNull(lastBackupRestoreEvent())},
                               {"lastSuccessfulBackupRestoreEvent", dictionaryOrNull(lastSuccessfulBackupRestoreEvent())}}));
    }
    finish();
}

void DABackupRestoreHistoryTest::parseLogs() {
    Latest latest = selectEvents(kDARestoreEventType);
    {
        std::lock_guard lock(eventsMutex_);
        lastBackupRestoreEvent_ = latest.last;
        lastSuccessfulBackupRestoreEvent_ = latest.lastSuccessful;
    }
    auto result = testResult();
    if (!result) return;
    // No restore at all counts as status 0 here, where the backup test reports -101.
    if (!latest.last && !latest.lastSuccessful) result->setTestStatus(0);
    else if (latest.last && !latest.lastSuccessful) result->setTestStatus(-102);
}

std::shared_ptr<DABackupRestoreEvent> DABackupRestoreHistoryTest::lastBackupRestoreEvent() const {
    std::lock_guard lock(eventsMutex_);
    return lastBackupRestoreEvent_;
}

std::shared_ptr<DABackupRestoreEvent> DABackupRestoreHistoryTest::lastSuccessfulBackupRestoreEvent() const {
    std::lock_guard lock(eventsMutex_);
    return lastSuccessfulBackupRestoreEvent_;
}

}  // namespace diagnostics
