#pragma once

// What observers of the companion connection's status are told (1: disconnected).

namespace whirlex {

class WLXSConnectionStatusObserver {
public:
    virtual ~WLXSConnectionStatusObserver() = default;
    virtual void connectionStatusDidChange(int status) = 0;
};

}  // namespace whirlex
