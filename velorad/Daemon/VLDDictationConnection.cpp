#include "velorad/Daemon/VLDDictationConnection.h"

#include <utility>

VLDDictationConnection::VLDDictationConnection(Delegate serviceDelegate)
    : queue_(kestros::dispatch::Queue::createSerial("VLDDictationConnection")), serviceDelegate_(std::move(serviceDelegate)) {}
