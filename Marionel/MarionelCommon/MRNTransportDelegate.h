#pragma once

// What the transport to the phone asks of its owner and hands it. Called on the main queue,
// except unlockedSinceBoot, which is asked on the transport's send queue.

#include <cstdint>
#include <string>

#include "kestros/lks/Service.h"
#include "kestros/plist/Value.h"

namespace marionel {

// The optional operations a delegate answers; the transport calls no other.
enum MRNTransportDelegateOperation : unsigned {
    kMRNTransportAnswersIncomingData = 1u << 0,
    kMRNTransportAnswersLogDataSent = 1u << 1,
    kMRNTransportAnswersIncomingProtobuf = 1u << 2,
    kMRNTransportAnswersDidReceiveSecureData = 1u << 3,
};

class MRNTransportDelegate {
public:
    virtual ~MRNTransportDelegate() = default;

    virtual bool unlockedSinceBoot() = 0;
    // Raw data from the phone.
    virtual void incomingData(const kestros::plist::Bytes& data) {}
    // The size of each property-list or protocol-buffer send, and whose it is.
    virtual void logDataSent(uint32_t bytes, const std::string& application) {}
    // A protocol-buffer message from the phone, with its message context.
    virtual void incomingProtobuf(const kestros::lks::Protobuf& protobuf) {}
    // Something arrived on the secure service.
    virtual void didReceiveSecureData() {}

    virtual unsigned answeredOperations() const { return 0; }
};

}  // namespace marionel
