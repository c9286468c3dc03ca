#pragma once

// The six-digit approval code with which a primary device enrols a secondary device for cellular
// calling: the secondary asks, the primary sends it a code to show and asks its user to type it,
// and answers approved or not. The code is a secret: it lives only in the pending table and in
// the one message to the device that shows it, and no log line carries it. An answer is taken
// only from the device the request went to, and only while the request is outstanding.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/lks/Service.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

inline constexpr const char* kRWDPinExchangeServiceName = "com.quillon.private.alvorn.phone.auth";
inline constexpr const char* RWDPinExchangeCompressedDataKey = "RWDPinExchangeCompressedDataKey";
inline constexpr const char* RWDPinExchangeActionKey = "RWDPinExchangeActionKey";
inline constexpr const char* RWDPinExchangePinKey = "RWDPinExchangePinKey";
inline constexpr const char* RWDPinExchangeActionRequestPIN = "RWDPinExchangeActionRequestPIN";
inline constexpr const char* RWDPinExchangeActionSendPIN = "RWDPinExchangeActionSendPIN";
inline constexpr const char* RWDPinExchangeActionOneTimeReminder = "RWDPinExchangeActionOneTimeReminder";
inline constexpr const char* RWDPinExchangeActionApproved = "RWDPinExchangeActionApproved";
inline constexpr const char* RWDPinExchangeActionUnapproved = "RWDPinExchangeActionUnapproved";
inline constexpr const char* RWDPinExchangeActionCancelledPrimary = "RWDPinExchangeActionCancelledPrimary";
inline constexpr const char* RWDPinExchangeActionCancelledSecondary = "RWDPinExchangeActionCancelledSecondary";
inline constexpr const char* kRWDPinExchangeErrorDialogIdentifier = "com.quillon.dialwick.ringwardd.pinexchangeerror";
// An action dictionary is a few dozen bytes; anything inflating beyond this is refused.
inline constexpr size_t kRWDPinExchangeMaxDecompressed = 4096;

class RWDPinExchangeDelegate {
public:
    virtual ~RWDPinExchangeDelegate() = default;
    virtual kestros::lks::ServicePtr lksService() = 0;
    virtual std::string serviceDescription() = 0;
    // Shows the code-entry dialog; completion(allowed, entered text).
    virtual void displayPinMessageForDevice(const RWDLKSDevice& d, std::function<void(bool, std::string)> completion) = 0;
    virtual void enrollDevice(const RWDLKSDevice& d) = 0;
    virtual void unenrollDevice(const RWDLKSDevice& d) = 0;
    virtual void displayServiceConfirmationWithCompletionHandler(std::function<void(bool)> completion) = 0;
    virtual void displayPinRequestFailure() = 0;
    // Shows the code; completion(cancelled).
    virtual void displayIncomingPinCode(int64_t code, const std::string& fromID, std::function<void(bool)> completion) = 0;
    virtual void pinCodeEnteredSuccessfully(bool success, bool cancelled, const RWDOptionalDevice& primary) = 0;
    virtual void resetOneTimeMessage() = 0;
    virtual void displayErrorNotification(const std::string& identifier, const std::string& title,
                                          const std::string& message) = 0;
    // The localized text of an error message key; forNetwork adapts the key to the carrier first.
    virtual std::string localizedErrorMessage(const std::string& key, bool forNetwork) { return key; }
    // Whether the account trusts the device at its security level (the fabric carries no such
    // level; the enrolment owner knows).
    virtual bool isDeviceTrusted(const RWDLKSDevice&) { return false; }
    virtual bool accountsSupportSecondaryCalling() { return true; }
    virtual bool hasDeviceSlotsAvailable() { return true; }
    virtual RWDOptionalDevice primaryDevice() { return std::nullopt; }
};

class RWDPinExchangeController : public kestros::lks::ServiceDelegate,
                                 public std::enable_shared_from_this<RWDPinExchangeController> {
public:
    static std::shared_ptr<RWDPinExchangeController> create(std::shared_ptr<RWDPinExchangeDelegate> delegate);
    ~RWDPinExchangeController() override;

    // Primary.
    void enrollSecondaryDeviceInService(const std::optional<std::string>& deviceID);
    void unenrollSecondaryDeviceInService(const std::optional<std::string>& deviceID);
    void sendPinCodeToDeviceAndPromptForResponse(const std::string& deviceID);
    bool sendApprovalDisplayPinToDevice(const RWDLKSDevice& d);
    void sendApprovalResponseToDevice(const RWDLKSDevice& d, bool enteredCorrectly, bool wasCancelled);
    // Secondary.
    void requestPinFromPrimaryDevice();
    void cancelPinRequestFromPrimaryDevice();

    // Error dialogs: the service's name as title, the message and an OK button.
    void displayErrorNotificationWithMessage(const std::string& message);
    void displayPinErrorNotification();
    void displayMismatchedAccountsNotification();
    void displaySlotsFullNotification();

    bool sendLKSActionToDevices(const std::string& action, const std::vector<RWDLKSDevice>& devices);
    RWDOptionalDevice lksDeviceFromUniqueID(const std::string& id) const;
    std::vector<RWDLKSDevice> allLKSTelephonyDevices() const;
    int64_t randomSixDigitCode() const;
    // Tests draw codes from their own source (a value below the bound).
    void setRandomSourceForTests(std::function<uint32_t(uint32_t bound)> r) { random_ = std::move(r); }
    bool hasPendingCodeForDevice(const std::string& id) const { return pending_.count(id) != 0; }
    const std::optional<std::string>& outgoingPinRequestIdentifier() const { return outgoingRequest_; }

    // kestros::lks::ServiceDelegate
    void serviceAccountIncomingMessageFromIDContext(kestros::lks::Service&, const kestros::lks::Account&,
                                                    const kestros::plist::Value& message, const std::string& fromID,
                                                    const kestros::lks::MessageContext&) override;
    void serviceAccountIdentifierDidSendWithSuccessError(kestros::lks::Service&, const kestros::lks::Account&,
                                                         const std::string& identifier, bool success,
                                                         const std::optional<kestros::Error>& error) override;

    // The wire form of one action (exposed for the fuzz harness and tests).
    static std::optional<kestros::plist::Value> encodeAction(const kestros::plist::Value& inner);
    static std::optional<kestros::plist::Value> decodeAction(const kestros::plist::Value& message);

private:
    explicit RWDPinExchangeController(std::shared_ptr<RWDPinExchangeDelegate> d) : delegate_(std::move(d)) {}
    void codeEntered(const RWDLKSDevice& d, bool allowed, const std::string& text);

    std::shared_ptr<RWDPinExchangeDelegate> delegate_;
    kestros::lks::ServicePtr service_;
    std::map<std::string, int64_t> pending_;   // primary: device unique id -> code sent to it
    std::optional<std::string> outgoingRequest_;  // secondary: send identifier while in delivery
    std::optional<std::string> awaitingAnswerFrom_;  // secondary: the primary asked, until it answers
    std::function<uint32_t(uint32_t)> random_;
};
