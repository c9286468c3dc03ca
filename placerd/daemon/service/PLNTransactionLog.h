#pragma once

// The installation transaction log: one line per scenario step (scenario, step, success,
// identifier, text), kept in memory for tests and written to the daemon's log.

#include <optional>
#include <string>
#include <vector>

struct PLNTransactionRecord {
    std::string scenario;
    int step = 0;
    bool success = false;
    std::string identifier;
    std::string text;
};

// The platform log object the transaction log writes through.
struct PLNLogObject {
    std::string subsystem;
    std::string category;
};

class PLNTransactionLog {
public:
    // Handed over at start-up; before that the records go to the daemon's log unmarked.
    static void setLogObject(PLNLogObject object);
    static std::optional<PLNLogObject> logObject();
    static void record(const std::string& scenario, int step, bool success, const std::string& identifier,
                       const std::string& text);
    static std::vector<PLNTransactionRecord> recordsForTests();
    static void clearForTests();
};
