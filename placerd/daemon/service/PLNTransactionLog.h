#pragma once

// The installation transaction log: one line per scenario step (scenario, step, success,
// identifier, text), kept in memory for tests and written to the daemon's log.

#include <string>
#include <vector>

struct PLNTransactionRecord {
    std::string scenario;
    int step = 0;
    bool success = false;
    std::string identifier;
    std::string text;
};

class PLNTransactionLog {
public:
    static void record(const std::string& scenario, int step, bool success, const std::string& identifier,
                       const std::string& text);
    static std::vector<PLNTransactionRecord> recordsForTests();
    static void clearForTests();
};
