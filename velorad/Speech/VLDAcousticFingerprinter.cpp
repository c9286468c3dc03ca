/*
 * Streams PCM to the signature service and asks it for a signature whenever the running sample
 * count passes a moving threshold. Counters, rate, interval and the connection are touched only in
 * blocks on the serial queue, so they need no lock; the delegate pointer is the exception and has
 * its own. Blocks hold the object weakly, so work still queued when the last owner lets go does
 * nothing.
 */
#include "velorad/Speech/VLDAcousticFingerprinter.h"

#include "kestros/af/AFLog.h"
#include "kestros/audio/AcousticSignature.h"
#include "kestros/qpc/Interface.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::audio::ASXSignatureExtracting;
namespace dispatch = kestros::dispatch;

// The constructor is private, which rules out make_shared. A shared owner is required because each
// posted block starts from weak_from_this().
std::shared_ptr<VLDAcousticFingerprinter> VLDAcousticFingerprinter::create() {
    return std::shared_ptr<VLDAcousticFingerprinter>(new VLDAcousticFingerprinter);
}

VLDAcousticFingerprinter::VLDAcousticFingerprinter() : _queue(dispatch::Queue::createSerial("VLDAcousticFingerprinter")) {}

VLDAcousticFingerprinter::~VLDAcousticFingerprinter() {
    if (_asxConnection) _asxConnection->invalidate();
}

// Whole samples in one interval, fraction dropped: 11025 Hz at 0.5 s gives 5512. Zero, negative,
// NaN or too large products give 0, since casting a double outside the uint32_t range is
// undefined.
uint32_t VLDAcousticFingerprinter::_samplesPerInterval() const {
    const double samples = double(_sampleRate) * _interval;
    return samples > 0 && samples < double(UINT32_MAX) ? uint32_t(samples) : 0;
}

// Opened on first use and then kept. Call it only on the queue, because the check and the
// assignment are not locked.
const std::shared_ptr<kestros::qpc::ObjectConnection>& VLDAcousticFingerprinter::_connection() {
    if (!_asxConnection) {
        _asxConnection = kestros::qpc::ObjectConnection::toService(kestros::audio::kASXSignatureServiceName);
        _asxConnection->setRemoteObjectInterface(kestros::audio::ASXSignatureExtractingInterface());
        _asxConnection->setInterruptionHandler([] { AFLog(6, AFLogContext::Speech, "ASXConnection Interrupted"); });
        _asxConnection->setInvalidationHandler([] { AFLog(6, AFLogContext::Speech, "ASXConnection Invalidated"); });
        // Interface and handlers are in place before the connection is resumed, so no message or
        // interruption can precede them.
        _asxConnection->resume();
    }
    return _asxConnection;
}

void VLDAcousticFingerprinter::setFingerprintInterval(double seconds) {
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _queue->async([weak, seconds] {
        if (auto self = weak.lock()) self->_interval = seconds;
    });
}

void VLDAcousticFingerprinter::setSampleRate(int32_t rate) {
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _queue->async([weak, rate] {
        auto self = weak.lock();
        if (!self) return;
        self->_sampleRate = rate;
        // The threshold restarts at one interval of the new rate, while the running sample count
        // is left as it is.
        self->_nextFingerprintSampleNumber = self->_samplesPerInterval();
        int32_t serviceRate = rate;
        switch (rate) {
            case 8000: case 11025: case 16000: case 32000: case 44100: case 48000: break;
            default:
                AFLog(3, AFLogContext::Speech, "Fingerprinter doesn't support rate {}", int64_t(rate));
                serviceRate = 16000;
        }
        self->_connection()->remoteObjectProxy<ASXSignatureExtracting>().call<&ASXSignatureExtracting::setSampleRate>(
            int64_t(serviceRate));
    });
}

void VLDAcousticFingerprinter::appendPCMDataSampleCount(kestros::plist::Bytes data, uint32_t sampleCount) {
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _queue->async([weak, data = std::move(data), sampleCount]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // Audio goes out before any signature request below, so the request follows the chunk that
        // crossed the threshold.
        self->_connection()->remoteObjectProxy<ASXSignatureExtracting>().call<&ASXSignatureExtracting::appendAcousticData>(
            std::move(data), int64_t(sampleCount));
        self->_totalSampleCount += sampleCount;
        // One fingerprint per append at most: after a long chunk the point catches up over the next ones.
        if (self->_totalSampleCount > self->_nextFingerprintSampleNumber && self->_sampleRate > 0) {
            // The comparison is strict. At 16000 Hz, 1 s and chunks of 1600, a total of 16000 asks
            // for nothing; 17600 does, moving the threshold to 32000 and reporting a duration of
            // 1.1 s.
            self->_nextFingerprintSampleNumber += self->_samplesPerInterval();
            self->_getSignatureForDuration(double(self->_totalSampleCount) / double(self->_sampleRate));
        }
    });
}

void VLDAcousticFingerprinter::_getSignatureForDuration(double duration) {
    AFLog(6, AFLogContext::Speech, "Getting signature for duration {:f}", duration);
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _connection()->remoteObjectProxy<ASXSignatureExtracting>().call<&ASXSignatureExtracting::getSignature>(
        [weak, duration](kestros::plist::Bytes signature) {
            auto self = weak.lock();
            if (!self) return;
            // The reply is moved back onto the queue before the delegate hears of it. The duration
            // was captured with the request, so samples appended meanwhile do not change it.
            self->_queue->async([weak, signature = std::move(signature), duration] {
                auto self = weak.lock();
                if (!self) return;
                if (auto d = self->delegate()) d->acousticFingerprinterHasFingerprintDuration(*self, signature, duration);
            });
        });
}

// Leaves the threshold alone, so the next periodic fingerprint comes where it would have come
// anyway.
void VLDAcousticFingerprinter::flush() {
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self || self->_sampleRate <= 0) return;
        self->_getSignatureForDuration(double(self->_totalSampleCount) / double(self->_sampleRate));
    });
}

void VLDAcousticFingerprinter::reset() {
    std::weak_ptr<VLDAcousticFingerprinter> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (!self || self->_totalSampleCount == 0) return;
        self->_connection()->remoteObjectProxy<ASXSignatureExtracting>().call<&ASXSignatureExtracting::reset>();
        self->_totalSampleCount = 0;
        // Rate and interval survive a reset; an interval changed mid-stream sets the first
        // threshold from here.
        self->_nextFingerprintSampleNumber = self->_samplesPerInterval();
    });
}

// Returns a strong reference and drops the lock before the caller uses it, so a delegate may call
// setDelegate from its callback without deadlock.
std::shared_ptr<VLDAcousticFingerprinterDelegate> VLDAcousticFingerprinter::delegate() const {
    std::lock_guard l(_delegateLock);
    return _delegate.lock();
}

void VLDAcousticFingerprinter::setDelegate(std::weak_ptr<VLDAcousticFingerprinterDelegate> delegate) {
    std::lock_guard l(_delegateLock);
    _delegate = std::move(delegate);
}
