#pragma once
// Scheduled device wakes of power management, by identifier: the simulated device never sleeps,
// so a wake is only recorded (and logged) for whoever wants to see what was asked.
#include <optional>
#include <string>
#include <vector>

namespace kestros::device {

struct ScheduledWake {
    std::string identifier;
    double absoluteTime = 0;  // seconds since 2001-01-01 00:00:00 UTC
};

// Replaces a wake of the same identifier.
void scheduleWake(const std::string& identifier, double absoluteTime);
// False when none was scheduled under the identifier.
bool cancelWake(const std::string& identifier);
std::vector<ScheduledWake> scheduledWakes();
std::optional<ScheduledWake> scheduledWake(const std::string& identifier);

// Test hook.
void clearScheduledWakesForTests();

}  // namespace kestros::device
