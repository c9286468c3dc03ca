#pragma once

// Turns captured PCM into acoustic fingerprints through the platform's acoustic-signature
// service, one per interval of audio. Every operation is posted to its own serial queue
// "VLDAcousticFingerprinter" and returns at once; the delegate hears on that queue too.

#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class ObjectConnection;
}

class VLDAcousticFingerprinter;

class VLDAcousticFingerprinterDelegate {
public:
    virtual ~VLDAcousticFingerprinterDelegate() = default;
    virtual void acousticFingerprinterHasFingerprintDuration(VLDAcousticFingerprinter&, const kestros::plist::Bytes& fingerprint,
                                                             double duration) = 0;
};

class VLDAcousticFingerprinter : public std::enable_shared_from_this<VLDAcousticFingerprinter> {
public:
    static std::shared_ptr<VLDAcousticFingerprinter> create();
    ~VLDAcousticFingerprinter();

    // The next fingerprint point is not moved.
    void setFingerprintInterval(double seconds);
    // Rates the service does not take are logged and it gets 16000 instead; the stored rate stays.
    void setSampleRate(int32_t rate);
    void appendPCMDataSampleCount(kestros::plist::Bytes data, uint32_t sampleCount);
    // A fingerprint of everything so far, now.
    void flush();
    // Nothing to do until samples were appended.
    void reset();
    std::shared_ptr<VLDAcousticFingerprinterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLDAcousticFingerprinterDelegate> delegate);

    const kestros::dispatch::QueuePtr& queue() const { return _queue; }
    // For tests, read on the queue (or after draining it).
    uint32_t totalSampleCount() const { return _totalSampleCount; }
    uint32_t nextFingerprintSampleNumber() const { return _nextFingerprintSampleNumber; }

private:
    VLDAcousticFingerprinter();
    uint32_t _samplesPerInterval() const;
    const std::shared_ptr<kestros::qpc::ObjectConnection>& _connection();
    void _getSignatureForDuration(double duration);

    kestros::dispatch::QueuePtr _queue;
    std::shared_ptr<kestros::qpc::ObjectConnection> _asxConnection;
    mutable std::mutex _delegateLock;  // set from the owner's queue, read on this one
    std::weak_ptr<VLDAcousticFingerprinterDelegate> _delegate;
    uint32_t _totalSampleCount = 0;
    uint32_t _nextFingerprintSampleNumber = 16000;
    int32_t _sampleRate = 16000;
    double _interval = 1.0;
};
