#pragma once

// The daemon's own neighbours, set up for the broker, observer and interface tests: interface
// names come from the simulated interface table, delegation from the kernel facade, signatures
// from the configuration store, idle exit from the settings and the device's memory size, and the
// privileged helper is a scripted peer on its service name that records each request and answers
// as the test says.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace neighbours {

struct HelperCall {
    std::string ifname;
    bool disable = false;
};

struct State {
    // What the scripted helper answers.
    int64_t helperResult = 0;
    uint64_t helperInUse = 0;
    bool settingsResult = true;
    // What it was asked, in order.
    std::vector<HelperCall> helperCalls;
    std::vector<std::string> settingsWrites;  // "key=<value description>@prefix"
    // Reasons every client connection was told to re-evaluate ("function:line").
    std::vector<std::string> changes;
};

// Starts the scripted helper and the change recorder (after the broker's hooks, which it forwards
// to); stop() undoes both and the interfaces, store keys and settings the test added.
void start();
void stop();
// Read and written by the test between requests; the helper's queue takes the same lock.
State& state();
std::mutex& stateMutex();

// The simulated table's index of the interface, adding it first when it is not there.
uint32_t interface(const char* name);
void removeInterface(const char* name);
// The interface's network as the store shows it (its combined signature changes with the text);
// address: one the network's service owns (none when null).
void setSignature(const char* ifname, const char* signature, const char* address = nullptr);
// The once-made idle-exit decision comes out as asked (call before the first client is made).
void setIdleExit(bool idleExit);

}  // namespace neighbours
