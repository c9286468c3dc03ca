// kestrosctl alarms / timer: the time app's alarms and countdown timer as every program under the
// device root sees them, for setting up a scene by hand and for checking what the assistant did.

#include <cstdio>
#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/timeapp/TimeApp.h"

namespace kestrosctl {

namespace {

namespace timeapp = kestros::timeapp;

constexpr const char* kAlarmsUsage =
    "usage: kestrosctl alarms list              (one line per alarm: ID HH:MM DAYS on|off TITLE)\n"
    "       kestrosctl alarms add HH:MM [TITLE] (prints the new alarm's ID)\n"
    "       kestrosctl alarms delete ID\n";
constexpr const char* kTimerUsage =
    "usage: kestrosctl timer state           (stopped|paused|running and the seconds left)\n"
    "       kestrosctl timer start SECONDS | pause | resume | cancel\n";

bool parseTime(const std::string& text, int64_t& hour, int64_t& minute) {
    int h = -1, m = -1;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d:%d%c", &h, &m, &tail) != 2) return false;
    if (h < 0 || h > 23 || m < 0 || m > 59) return false;
    hour = h;
    minute = m;
    return true;
}

}  // namespace

int runAlarms(const Args& args) {
    auto model = timeapp::AlarmModel::sharedAlarmModel();
    if (args.size() == 1 && args[0] == "list") {
        for (const auto& a : model->alarms()) {
            char time[8];
            std::snprintf(time, sizeof time, "%02lld:%02lld", static_cast<long long>(a->hour), static_cast<long long>(a->minute));
            std::cout << a->alarmId.value_or("") << " " << time << " " << a->daySetting << " " << (a->isActive ? "on" : "off") << " "
                      << a->title.value_or("") << "\n";
        }
        return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "add") {
        auto a = timeapp::Alarm::initWithDefaultValues();
        if (!parseTime(args[1], a->hour, a->minute)) return fail("alarms: the time must be HH:MM");
        if (args.size() == 3) a->title = args[2];
        if (!model->addAlarm(a)) return fail("alarms: the time app refused the alarm (it keeps at most " +
                                              std::to_string(timeapp::kMaxStoredAlarms) + ")");
        std::cout << a->alarmId.value_or("") << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "delete") {
        auto a = model->alarmWithId(args[1]);
        if (!a) return fail("alarms: no alarm " + args[1]);
        model->deleteAlarm(a);
        return 0;
    }
    std::cerr << kAlarmsUsage;
    return 1;
}

int runTimer(const Args& args) {
    auto model = timeapp::TimerModel::sharedTimerModel();
    if (args.size() == 1 && args[0] == "state") {
        static const char* const names[] = {"unknown", "stopped", "paused", "running"};
        std::cout << names[static_cast<int>(model->state()) & 3] << " " << model->remainingTime() << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "start") {
        double seconds = 0;
        try {
            size_t used = 0;
            seconds = std::stod(args[1], &used);
            if (used != args[1].size() || !(seconds > 0)) throw std::invalid_argument("");
        } catch (...) {
            return fail("timer: SECONDS must be a positive number");
        }
        if (!model->startTimer(seconds)) return fail("timer: SECONDS must be a positive number");
        return 0;
    }
    if (args.size() == 1 && (args[0] == "pause" || args[0] == "resume")) {
        auto want = args[0] == "pause" ? timeapp::TimerState::Running : timeapp::TimerState::Paused;
        if (model->state() != want) return fail("timer: not " + std::string(args[0] == "pause" ? "running" : "paused"));
        model->pauseResumeTimer();
        return 0;
    }
    if (args.size() == 1 && args[0] == "cancel") {
        model->cancelTimer();
        return 0;
    }
    std::cerr << kTimerUsage;
    return 1;
}

}  // namespace kestrosctl
