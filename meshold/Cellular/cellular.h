#pragma once

// The daemon's view of the cellular data path, followed through the telephony daemon's client
// connection: which data services exist, are offered and are up, the packet-data contexts and the
// kernel interface of each, roaming and radio transmission. It brings a service's context up for a
// client connection (the dial) and tells the rest of the daemon when any of it changes.
//
// Plain functions over module state; everything runs on the main queue. On a device without a
// baseband every query answers none or false and no connection is opened.

#include <cstdint>
#include <functional>

#include "kestros/time/Clock.h"

struct cellular_service;
struct cellular_interface;
using cellular_service_t = cellular_service*;
using cellular_interface_t = cellular_interface*;

// Called with (active, available, interface index); always on the main queue.
using cellular_dial_completion_t = std::function<void(bool active, bool available, uint32_t ifIndex)>;

// What the dial needs of a connection's network parameters.
struct cellular_dial_parameters_t {
    bool prohibitsCellular = false;
    bool passive = false;      // a listening request
    uint32_t trafficClass = 0; // 100: background system traffic
};
inline constexpr uint32_t kCellularTrafficClassBackgroundSystem = 100;

// A queued dial that the telephony daemon leaves unanswered this long completes as failed.
inline constexpr kestros::time::Duration kCellularDialTimeout = std::chrono::seconds(60);

// The record of a service type (null: the Internet service), created on first use; null without a
// telephony connection or for a name that is not valid UTF-8.
cellular_service_t cellular_service_lookup_by_name(const char* serviceType);
// The interface record that carries the service (null service: the Internet service).
cellular_interface_t cellular_service_get_state(cellular_service_t service);
bool cellular_service_is_available(cellular_interface_t interface);
bool cellular_service_is_active(cellular_interface_t interface);
bool cellular_service_dial(cellular_service_t service, const cellular_dial_parameters_t& parameters,
                           cellular_dial_completion_t completion);
bool cellular_is_roaming();
bool cellular_radio_is_transmitting();
// The "-- Cellular --" section of the daemon's information text; the caller frees it.
char* cellular_copy_description();

// The daemon's other parts that this module tells or asks. Unset members do nothing (or answer
// false / 0, except nameToIndex, which defaults to the kernel's lookup).
struct cellular_neighbours_t {
    void (*handleChange)(const char* reason, int line) = nullptr;       // every client re-evaluates
    void (*handleAgentChange)(const uint8_t uuid[16]) = nullptr;        // clients of that agent
    void (*interfaceManagerCellularChanged)() = nullptr;                // after every notification
    bool (*opportunisticInterfaceInUse)(uint32_t ifIndex) = nullptr;
    void (*checkInterfaceSettings)() = nullptr;                         // privileged helper, no names
    uint32_t (*nameToIndex)(const char* name) = nullptr;
};
void cellular_set_neighbours(const cellular_neighbours_t& neighbours);

// Read-outs for the daemon's tests and state reports.
const uint8_t* cellular_service_agent_uuid(cellular_service_t service);
uint32_t cellular_interface_index(cellular_interface_t interface);

// Drops every connection and record and forgets the baseband answer (tests).
void cellular_reset_for_tests();
