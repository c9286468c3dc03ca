#pragma once
// The start and stop of the radio stack around the daemon's entry: folders, platform facts, the
// radio module and its model mask, start-up switches and the data service's bootstrap.
#include <string>

// <wireless home>/Library/Logs/Baseband/
std::string getBasebandLogsDirectory();

// True when the data service bootstrapped; false makes the daemon's entry stop at once.
bool startRadioStack(const char* modemPath, const char* layer1Trace, bool disableResetDetect);

// The "StopTelephony" shutdown function (stage kBaseband): powers the modem off when there is
// one, then stops the data service's notification dispatch. True.
bool stopTelephony();
void powerOffModem();
void resumeDataServiceAfterWake();

// The battery identifier the battery model is given: the preference "BatteryOverride", else the
// device registry's "battery-id"; the first character or byte, 0 for anything else.
int readBatteryIdentifier();
