#pragma once

// One audio/video conference the conference interface runs for a call, with its one-shot start
// and stop handlers.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dwx/DWXCall.h"

class RWDAVConferenceConnection {
public:
    using Handler = std::function<void(bool ok, std::optional<std::string> error)>;

    explicit RWDAVConferenceConnection(std::string identifier) : identifier_(std::move(identifier)) {}
    static std::shared_ptr<RWDAVConferenceConnection> withCall(const DWXCall& call);
    // A connection needs an identifier: null for an empty one, after the assertion report.
    static std::shared_ptr<RWDAVConferenceConnection> create(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    bool isHost() const { return host_; }
    void setHost(bool h) { host_ = h; }
    bool isVoIP() const { return voip_; }
    void setVoIP(bool v) { voip_ = v; }
    bool isOutgoing() const { return outgoing_; }
    void setOutgoing(bool o) { outgoing_ = o; }
    const std::string& audioSourceIdentifier() const { return audioSourceIdentifier_; }
    void setAudioSourceIdentifier(std::string s) { audioSourceIdentifier_ = std::move(s); }
    bool isAudioDisabled() const { return audioDisabled_; }
    void setAudioDisabled(bool d) { audioDisabled_ = d; }
    bool receivedDidStart() const { return receivedDidStart_; }
    void setReceivedDidStart(bool r) { receivedDidStart_ = r; }
    void setDidStartHandler(Handler h) { didStart_ = std::move(h); }
    void setDidStopHandler(Handler h) { didStop_ = std::move(h); }
    bool hasDidStartHandler() const { return static_cast<bool>(didStart_); }

    // Each handler runs at most once: it is taken before it is called.
    void invokeDidStartIfNecessary(bool ok, std::optional<std::string> error);
    void invokeDidStopIfNecessary(bool cleanly, std::optional<std::string> error);

    std::string description() const;

private:
    std::string identifier_;
    bool host_ = false;
    bool voip_ = false;
    bool outgoing_ = false;
    std::string audioSourceIdentifier_;
    bool audioDisabled_ = false;
    bool receivedDidStart_ = false;
    Handler didStart_;
    Handler didStop_;
};
