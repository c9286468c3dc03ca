#pragma once

// A network a client wants, as a monitor tests it against a path: which interface (0: any),
// whether an expensive one will do, whether the device must be on external power, and a URL
// that must answer before the network counts. The state is the monitor's: 0 not decided,
// 1 satisfied, 2 must be probed, 3 its probe failed on this path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/net/ConnectionPath.h"
#include "kestros/qpc/Api.h"

class NETNetworkDescription {
public:
    static constexpr int32_t kStateUnknown = 0;
    static constexpr int32_t kStateSatisfied = 1;
    static constexpr int32_t kStateMustProbe = 2;
    static constexpr int32_t kStateProbeFailed = 3;

    // Null for anything but a dictionary, a key of the wrong type, or a probe URL that is not an
    // http or https URL. Keys: "interface_index" (uint64), "prohibit_expensive" (bool),
    // "power_attached" (uint64), "probe_url" (string).
    static std::shared_ptr<NETNetworkDescription> createFromDictionary(const kestros::qpc::qpc_object_t& dictionary);

    uint64_t powerAttached() const { return powerAttached_; }
    const std::optional<std::string>& probeURL() const { return probeURL_; }
    int32_t state() const { return state_; }
    void setState(int32_t state) { state_ = state; }
    // A path that misses the criteria makes the state 0; one that meets them makes it 1, or 2
    // when a probe must confirm it. A satisfied probe (1) and a failed one (3) stay as they are.
    void updateStateWithPath(const kestros::net::nw_path_t& path);
    std::string description() const;

private:
    uint32_t interfaceIndex_ = 0;
    bool prohibitExpensive_ = false;
    uint64_t powerAttached_ = 0;
    std::optional<std::string> probeURL_;
    int32_t state_ = kStateUnknown;
};
