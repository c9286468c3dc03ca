#pragma once
// Install locks: a reader-writer lock per bundle identifier, plus one lock over all identifiers.
// Requests that change an app lock its identifiers for writing, requests that only read it for
// reading; a scan over everything takes the all-identifiers lock for writing, which waits for
// every identifier holder and waiter and then keeps them all out. Several identifiers are taken
// in ascending and given back in descending order, so overlapping requests cannot deadlock.
//
// Every call blocks its thread and never fails towards the caller; a caller pairs each lock with
// an unlock of the same identifiers, and holds no identifier lock while it takes the all-lock.
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

// One identifier (a string) or an array of them; any other value is a programming error.
void lock_identifiers_for_reading(const kestros::plist::Value& identifiers);
void lock_identifiers_for_writing(const kestros::plist::Value& identifiers);
void unlock_identifiers(const kestros::plist::Value& identifiers);

void lock_identifiers_for_reading(const std::vector<std::string>& identifiers);
void lock_identifiers_for_writing(const std::vector<std::string>& identifiers);
void unlock_identifiers(const std::vector<std::string>& identifiers);

void lock_all_identifiers_for_reading();
void lock_all_identifiers_for_writing();
void unlock_all_identifiers();

// Holds identifiers for writing (or reading) for one scope.
class PLNIdentifierLock {
public:
    enum Mode { kReading, kWriting };
    PLNIdentifierLock(std::vector<std::string> identifiers, Mode mode);
    ~PLNIdentifierLock();
    PLNIdentifierLock(const PLNIdentifierLock&) = delete;
    PLNIdentifierLock& operator=(const PLNIdentifierLock&) = delete;

private:
    std::vector<std::string> identifiers_;
};

// For tests: the counts of the lock record (holders and waiters included) and whether a record
// exists for an identifier.
struct PLNInstallationLockCounts {
    int identifierReaderCount = 0;
    int identifierWriterCount = 0;
    int allReaderWriterState = 0;
    size_t records = 0;
};
PLNInstallationLockCounts PLNInstallationLockCountsNow();
bool PLNInstallationLockRecordExists(const std::string& identifier);
