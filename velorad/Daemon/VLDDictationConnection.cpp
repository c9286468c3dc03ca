#include "velorad/Daemon/VLDDictationConnection.h"

#include <utility>

#include "velorad/Speech/VLDDictationSessionTracker.h"

VLDDictationConnection::VLDDictationConnection(Delegate serviceDelegate)
    : queue_(kestros::dispatch::Queue::createSerial("VLDDictationConnection")), serviceDelegate_(std::move(serviceDelegate)),
      sessionTracker_(VLDDictationSessionTracker::create()) {}
