#pragma once
// The messaging requests of the client service: sending SMS and MMS, reading and acknowledging
// received messages, outgoing results, MMS and phone-number registration questions, and the two
// test injections. Each is a reply handler: a refused request leaves its reply keys out and logs
// why; only a refused send also tells every client with the send error event.
//
// What the handlers ask of the rest of the daemon goes through Environment, so that tests can
// answer for a radio module and a SIM this device does not have, and for the carrier's bundle.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

class CarrierSettingsBase;
class MessageCenterModel;
class TVNQpcServer;

namespace sms::clientapi {

inline constexpr uint32_t kSmsModelMask = 0x20000;
inline constexpr uint32_t kRadioModuleMask = 0x1000;
inline constexpr uint32_t kPhoneNumberMask = 0x6000;
inline constexpr uint32_t kPnrAttemptCountMetric = 0x800E9;
inline constexpr size_t kMaxTokenBytes = 255;

struct Environment {
    std::function<std::shared_ptr<MessageCenterModel>()> messageCenter;
    std::function<bool(uint32_t mask)> hasRadioModels;
    std::function<bool()> radioModuleKnown;  // the model mask has been read
    std::function<bool()> simReady;
    std::function<bool()> supportsMoSms;
    std::function<bool()> supportsPhoneNumberRegistration;
    std::function<std::shared_ptr<const CarrierSettingsBase>()> carrier;
    std::function<bool()> visualVoicemailDisabled;
    std::function<bool()> automaticSmsDisallowed;
    std::function<std::optional<std::string>()> beaconAddress;
    // Bit 0: the carrier offers phone-number registration over its entitlement server.
    std::function<uint64_t()> supportedEntitlementsMask;
    // The registration token (the carrier's nonce, hexadecimal) with the device's machine
    // identifier appended where the carrier's protocol takes one.
    std::function<std::string(const std::string& token)> appendMachineId;
    std::function<std::string()> homeMcc;
    // The subscriber's number, when it has been read.
    std::function<std::optional<std::string>()> ownNumber;
    std::function<bool()> phoneNumberRegistered;
    std::function<bool(const std::string& pdu)> simulateSms;
    std::function<bool()> simulateDeferredMessage;
    std::function<void(int32_t event, const kestros::qpc::qpc_object_t& dict)> sendEvent;
    std::function<void(uint32_t metric, const std::vector<int64_t>& values)> submitMetric;
    std::function<void()> mmsSendRefusedMetric;
};

// The daemon's answers (the process-wide services).
Environment defaultEnvironment();
// Replaces the handlers' environment; an empty field keeps the daemon's answer. Reset with an
// empty Environment.
void setEnvironmentForTests(Environment env);

// "+15550100" as its encoded MMS address ("+15550100/TYPE=PLMN"); empty when not a number.
std::string normalizePhoneNumberString(const std::string& destination);
// A long SMS as the one-part MMS that replaces it; none when it cannot be encoded.
std::optional<std::vector<uint8_t>> encodeSmsAsMms(const std::string& destination, const std::string& text);

using Reply = kestros::qpc::qpc_object_t;
using Request = kestros::qpc::qpc_object_t;
void sendMessage(const Request& request, Reply& reply);
void retrieveDeferredMessage(const Request& request, Reply& reply);
void retrieveMessage(const Request& request, Reply& reply);
void getReceivedMessageIds(const Request& request, Reply& reply);
void outgoingMessageStatus(const Request& request, Reply& reply);
void getIncomingMessageCount(const Request& request, Reply& reply);
void acknowledgeMessage(const Request& request, Reply& reply);
void isMmsConfigured(const Request& request, Reply& reply);
void isPhoneNumberRegistrationSupported(const Request& request, Reply& reply);
void sendPhoneNumberRegistrationRequest(const Request& request, Reply& reply);
void getCharacterCountAndThreshold(const Request& request, Reply& reply);
void getPhoneNumberRegistrationState(const Request& request, Reply& reply);
void simulateSmsReceived(const Request& request, Reply& reply);
void simulateDeferredMessage(const Request& request, Reply& reply);
void getSmsReadyState(const Request& request, Reply& reply);

// The fifteen requests in registration order, with their entitlements.
void registerMessagingRequestHandlers(TVNQpcServer& server);

}  // namespace sms::clientapi
