#pragma once
// The daemon's one client of the controller driver library. It opens the driver for as long as
// someone holds a session, turns the driver's callbacks into delegate calls, keeps the field
// state (a loss is believed after 0.25 s, one presence lasts at most 60 s, the "FieldDetect"
// power assertion is held while the field is there), applies routing and offers the
// controller's information, booster, secure element and remote-device I/O.
//
// The object lock (recursive) serialises sessions, open/close, configuration, queries,
// transceive, always-on, booster access, and the sends and delayed wake to remote devices; a
// read from a remote device checks the driver under it and then waits outside it, so that a
// reader that stays in the field does not stall the rest. Controller callbacks run on the
// driver's thread and call the delegate there.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/nfc/Driver.h"
#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFTimer.h"
#include "kestros/plist/Value.h"

namespace tapnard {

class NFTechnologyEvent;
class NFContactlessPaymentStartEvent;
class NFContactlessPaymentEndEvent;
class NFHostCardEmulationDeviceHandle;
class NFHardwareControllerInfo;
class NFHardwareSecureElementInfo;
class NFHardwareBoosterInfo;
class NFFonikaConnection;

// Receives the controller's events, on the driver's thread.
class NFDriverWrapperDelegate {
public:
    virtual ~NFDriverWrapperDelegate() = default;
    virtual void handleHardwareReset() = 0;
    virtual void handleSecureElementEnteredRestrictedMode() = 0;
    virtual void handleFieldChanged(bool present) = 0;
    virtual void handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent> event) = 0;
    virtual void handleFieldReset() = 0;
    // The applet identifier in upper-case hexadecimal.
    virtual void handleSelectEvent(const std::string& aid) = 0;
    virtual void handleButtonActivationEvent(const std::string& aid) = 0;
    virtual void handleTimerExpiredEvent(const std::string& aid) = 0;
    virtual void handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent> event) = 0;
    virtual void handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent> event) = 0;
    virtual void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle> device) = 0;
    virtual void handleSecureElementEndOfOperation() = 0;
};

// Releases a driver byte record when the holder lets go of it.
struct NFDataReleaser {
    void operator()(kestros::nfc::NFData* data) const { kestros::nfc::NFDataRelease(data); }
};
using NFDataPtr = std::unique_ptr<kestros::nfc::NFData, NFDataReleaser>;

// RF settings by identifier ("0x%04X") to their value bytes.
using NFRFSettings = std::map<std::string, kestros::plist::Bytes>;

// The controller's RF settings buffer: records of a 2-byte identifier (big-endian), a 1-byte
// length and that many value bytes, back to back. Adds each record that fits to `settings`; the
// walk stops at the first one that runs past the end.
void NFParseRFSettings(std::span<const uint8_t> buffer, NFRFSettings& settings);

// The dictionary the embedded secure element's information record is made from. Certificate
// lengths are bounded by their fields; both certificates are given only when both are.
kestros::plist::Value NFSecureElementInfoDictionary(const kestros::nfc::NFDriverSecureElementInfo& info);

class NFDriverWrapper : public kestros::Object {
public:
    // Returned by triggerAssertion: "Feature Not Supported".
    static constexpr uint32_t kTriggerAssertionNotSupported = 14;
    // The network country number the driver is told about.
    static constexpr uint32_t kChinaCountryCode = 460;

    static std::shared_ptr<NFDriverWrapper> init();
    ~NFDriverWrapper() override;
    NFDriverWrapper(const NFDriverWrapper&) = delete;
    NFDriverWrapper& operator=(const NFDriverWrapper&) = delete;

    // Counted driver sessions: the first opens the driver and loads the stack (false, nothing
    // counted, when that fails), the last closes it.
    bool openSession();
    void closeSession();
    // A session on the driver only while it is open already: false, and nothing opened, once it
    // closed. The test and the count are one step, so a close in between cannot make this reopen it.
    bool openSessionIfDriverOpen();

    // Information queries; each needs an open driver. False (logged, out untouched) when the
    // driver refused. Without a booster getBoosterInfo gives none and true.
    bool getControllerInfo(std::shared_ptr<NFHardwareControllerInfo>* out);
    bool getSecureElementInfo(std::shared_ptr<NFHardwareSecureElementInfo>* out);
    bool getBoosterInfo(std::shared_ptr<NFHardwareBoosterInfo>* out);
    // Adds every record of the controller's RF settings that fits its buffer.
    bool getRFSettings(NFRFSettings& settings);

    bool readBoosterRegister(uint8_t reg, uint8_t* value);
    bool sendBoosterCommand(std::span<const uint8_t> command);
    // Not supported: always kTriggerAssertionNotSupported.
    uint32_t triggerAssertion(int32_t code);
    bool setSecureElementAlwaysOn(bool on);
    // The response APDU, or none for an empty command or a failed exchange.
    std::optional<kestros::plist::Bytes> secureElementTransceive(std::span<const uint8_t> command);
    bool setSecureElementRouting(const kestros::nfc::NFRoutingTable& table, bool withFieldDetect);

    // Remote-device (card emulation) I/O and the delayed wake: none / false while the driver is
    // closed. readFromHCEDevice blocks until the reader's next command; none once it has left.
    NFDataPtr readFromHCEDevice(void* remoteDevice);
    bool sendToHCEDevice(void* remoteDevice, const uint8_t* buffer, uint32_t length);
    bool triggerDelayedWake(uint8_t value);

    // Not retained.
    std::shared_ptr<NFDriverWrapperDelegate> delegate() const;
    void setDelegate(std::weak_ptr<NFDriverWrapperDelegate> delegate);
    // Reach the driver at its next open.
    int32_t flags() const { return flags_.load(); }
    void setFlags(int32_t flags) { flags_.store(flags); }

    bool fieldPresent() const { return fieldPresent_.load(); }
    bool hasTransactionEnded() const { return hasTransactionEnded_.load(); }
    bool hasSentRAPDU() const { return hasSentRAPDU_.load(); }
    bool hasAntenna() const { return hasAntenna_; }
    bool powersOffOnSleep() const { return powersOffOnSleep_; }
    std::shared_ptr<NFTechnologyEvent> technologyEvent() const;

    // Controller event entries, called from the driver's callbacks.
    void driverDidDetectHardwareReset();
    void driverDidDetectFieldChange(bool present);
    void driverSecureElementSelect(std::span<const uint8_t> aid);
    void driverSecureElementTransaction(std::optional<kestros::plist::Bytes> aid,
                                        std::optional<kestros::plist::Bytes> event);
    void driverSecureElementRestrictedMode();
    void driverDidDetectHostCardReader(void* remoteDevice);
    void driverDidReceiveTechnologyEvent(std::shared_ptr<NFTechnologyEvent> event);
    void driverSecureElementEndOfOperation();
    void driverSecureElementRADPUSent();
    void driverPLLUnlock();

    // The secure element's transaction payloads (type, version, status, then per type). Each
    // decoder takes a payload of at least its header (4 bytes; 42 for an end) and gives none,
    // logged, for a shorter one or a missing applet identifier; the dispatch drops those.
    static constexpr size_t kTransactionHeaderSize = 4;
    static constexpr size_t kTransactionEndHeaderSize = 42;
    std::shared_ptr<NFContactlessPaymentStartEvent> _decodeTransactionForAppletStartEvent(
        const std::optional<kestros::plist::Bytes>& aid, std::span<const uint8_t> event, uint32_t* status);
    std::shared_ptr<NFContactlessPaymentEndEvent> _decodeTransactionForAppletEndEvent(
        const std::optional<kestros::plist::Bytes>& aid, std::span<const uint8_t> event);
    void postMTXHCIEndOfTransactionEvent(const NFContactlessPaymentEndEvent& end, std::span<const uint8_t> data);
    // The last applet listed (the payment system directory left out), in hexadecimal.
    std::optional<std::string> _decodeButtonActivationEvent(std::span<const uint8_t> event);
    std::optional<std::string> _decodeTimerExpiredEvent(std::span<const uint8_t> event, uint32_t* status);

    // Only the driver's open and close change this; for tests and the sleep handler.
    bool isDriverOpen() const;
    int32_t sessionCount() const;

    NFDriverWrapper();  // use init()

private:
    void _getDriverConfig(kestros::nfc::NFDriverConfig* config);
    bool _openDriver();
    void _closeDriver();
    void _handleFieldEntered();
    void _handleFieldExited();
    // The transaction payloads of the secure element.
    void _decodeSecureElementTransaction(const std::optional<kestros::plist::Bytes>& aid,
                                         const std::optional<kestros::plist::Bytes>& event);
    void _installCallbacks();
    bool _requireOpenDriver(const char* method) const;

    mutable std::recursive_mutex lock_;
    kestros::nfc::NFDriver* driver_ = nullptr;
    int32_t sessionCount_ = 0;

    mutable std::mutex fieldPresentLock_;
    std::unique_ptr<kestros::nfc::NFTimer> fieldAssertionTimer_;
    std::unique_ptr<kestros::nfc::NFTimer> fieldCoalescingTimer_;
    bool technologyEventSent_ = false;
    // Read by the routing configuration without the field lock, whose holder may be calling out.
    std::atomic<bool> previousFieldState_{false};
    uint64_t lastFieldOffTime_ = 0;
    mutable std::mutex technologyEventLock_;  // the pointer alone, so the delegate may read it
    std::shared_ptr<NFTechnologyEvent> technologyEvent_;
    std::shared_ptr<NFFonikaConnection> ctConnection_;
    std::atomic<bool> fieldPresent_{false};
    std::atomic<bool> hasTransactionEnded_{false};
    std::atomic<bool> hasSentRAPDU_{false};
    bool hasAntenna_ = false;
    bool powersOffOnSleep_ = true;
    mutable std::mutex delegateLock_;
    std::weak_ptr<NFDriverWrapperDelegate> delegate_;
    std::atomic<int32_t> flags_{0};
    std::string deviceName_;
};

}  // namespace tapnard
