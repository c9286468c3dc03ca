#pragma once

// The acoustic-signature service: PCM in, a signature of everything appended since the last
// reset out, as bytes. Programs reach it over QPC under kASXSignatureServiceName. The service
// itself stands in for the platform's: ASXSignatureService serves the name in the calling process
// and ASXSignatureState is the computation, so that a test or a host program can run it.
//
// A signature here is 20 bytes: "ASXS", the sample rate and the sample count (big-endian 32-bit
// each), then a 64-bit FNV-1a hash of the appended PCM bytes (big-endian). Only the service reads
// it; clients pass it on as it stands.
//
// Include only from .cpp files: it brings in the object-interface machinery.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::audio {

inline constexpr const char* kASXSignatureServiceName = "com.quillon.velora.acousticsignature";

struct ASXSignatureExtracting {
    virtual ~ASXSignatureExtracting() = default;
    virtual void appendAcousticData(plist::Bytes data, int64_t sampleCount) = 0;
    virtual void getSignature(std::function<void(plist::Bytes)> reply) = 0;
    virtual void reset() = 0;
    virtual void setSampleRate(int64_t rate) = 0;
};

std::shared_ptr<const qpc::Interface<ASXSignatureExtracting>> ASXSignatureExtractingInterface();

// The computation of one client's signature. Not thread-safe: the service runs each on its
// connection's queue.
class ASXSignatureState {
public:
    static constexpr size_t kSignatureSize = 20;
    // False (and nothing kept) for a negative count or one the data cannot hold as 16-bit samples.
    bool append(const plist::Bytes& data, int64_t sampleCount);
    plist::Bytes signature() const;
    void reset();
    // False for rates that are not positive.
    bool setSampleRate(int64_t rate);
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t sampleCount() const { return sampleCount_; }

private:
    uint32_t sampleRate_ = 16000;
    uint32_t sampleCount_ = 0;
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Serves kASXSignatureServiceName in this process until stopped or dropped. None when the name
// is served already. Stopping also ends the clients' connections, as a host that goes away does.
class ASXSignatureService : public qpc::ListenerDelegate, public std::enable_shared_from_this<ASXSignatureService> {
public:
    static std::shared_ptr<ASXSignatureService> start();
    ~ASXSignatureService() override;
    void stop();
    // Calls handled so far, for tests: appends, signatures, resets, rate changes.
    struct Counts {
        size_t appends = 0, signatures = 0, resets = 0, rates = 0;
        std::vector<int64_t> ratesSet;
        size_t clients = 0;  // connections still open
    };
    Counts counts() const;

    bool shouldAcceptNewConnection(qpc::ObjectListener& listener, const qpc::ObjectConnection::Ptr& connection) override;

private:
    ASXSignatureService() = default;
    class Session;
    qpc::ObjectListener::Ptr listener_;
    mutable std::mutex m_;
    Counts counts_;
    // The clients' connections (each holds its own session until it ends); ended ones are
    // pruned as new ones come, so a long-running host keeps only the live ones.
    std::vector<std::weak_ptr<qpc::ObjectConnection>> connections_;
};

}  // namespace kestros::audio
