#pragma once
// Answers the AKA and GBA challenges that the separate IMS agent sends to system determination:
// the computation runs on the SIM through the subscriber model, and the result goes back to the
// agent. GBA-NAF challenges first store their bootstrapping parameters in EF-GBABP.
//
// Challenge values and the keys the SIM derives are never logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

class SDAuthenticationManager {
public:
    // EF-GBABP, the USIM file of the GBA bootstrapping parameters.
    static constexpr int32_t kEfGbabp = 0x6FD5;

    SDAuthenticationManager();
    SDAuthenticationManager(const SDAuthenticationManager&) = delete;
    SDAuthenticationManager& operator=(const SDAuthenticationManager&) = delete;

    const std::string& getName() const { return name_; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    // imsCredentials: the IMS identity record holds IMS credentials, so AKA runs as IMS AKA.
    void handleAuthChallenge(const AgentPtr& client, const kestros::qpc::qpc_object_t& challenge, bool imsCredentials) const;

    // The EF-GBABP content: length-prefixed RAND, B-TID and key lifetime. Empty when a field does
    // not fit its length byte.
    static std::vector<uint8_t> makeGbabp(const std::vector<uint8_t>& rand, const std::vector<uint8_t>& bTid,
                                          const std::vector<uint8_t>& keyLifetime);

private:
    const std::string name_ = "SDAuthenticationManager";
    kestros::dispatch::QueuePtr queue_;
};
