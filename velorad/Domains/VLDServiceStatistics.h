#pragma once

// Response counts and mean response times of one plug-in service, per command class, kept in
// "Library/Assistant/ServiceStatistics/<identifier>.plist" under the daemon's home while
// statistics recording is on. Nothing reads them back to decide anything: they serve diagnosis.
// Belongs to one plug-in connection; used on the command-centre queue (no lock).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

class VLDServiceStatistics {
public:
    // None when recording is off, or the identifier is empty or cannot name a file in the
    // statistics folder (it holds "/" or "..").
    static std::unique_ptr<VLDServiceStatistics> initWithServiceIdentifier(const std::optional<std::string>& identifier);
    explicit VLDServiceStatistics(std::string identifier) : identifier_(std::move(identifier)) {}
    ~VLDServiceStatistics();  // saves

    const std::string& serviceIdentifier() const { return identifier_; }
    // Records now as the class's start time, replacing an earlier one.
    void markIncomingCommand(const std::optional<std::string>& commandClass);
    // Counts a response and folds its time into the class's mean (the last nine responses weigh
    // as a whole nine tenths), then saves.
    void markResponseForCommand(const std::optional<std::string>& commandClass);

    // The counters as they stand in memory: class to {"Total Count", "Response Time"}; none while
    // the file could not be read.
    std::optional<kestros::plist::Value> statistics() const;
    // Where the statistics of the identifier are kept; none when the folder is unusable.
    static std::optional<std::string> statisticsPathForIdentifier(const std::string& identifier);

private:
    bool _loadIfNeeded();
    void _save();

    std::string identifier_;
    // Class name to (counter name to value); present once loaded.
    std::optional<std::map<std::string, std::map<std::string, kestros::plist::Value>>> statistics_;
    std::map<std::string, double> commandTimes_;
};
