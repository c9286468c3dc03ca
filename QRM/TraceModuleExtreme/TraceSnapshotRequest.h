#pragma once
// The one entry point for "take a trace snapshot now" (the daemon's SIGUSR2 handling calls it on
// the main queue): the radio module's state dump with logs. The files land in the wireless
// user's "Library/Logs/" once the trace module's queue has run the snapshot.
#include <string>

// False when there is no radio module to ask.
bool requestTraceSnapshot(const std::string& reason);
