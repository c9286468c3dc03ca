#pragma once
// The IMS command driver's AT-command handler: the baseband's IMS call-command service (QMI 230)
// hands the user's dial, answer and release commands to the daemon as indications; this client
// enables them and turns each into a call operation, keeping the baseband-to-IMS call id pairs.
// The same unit holds DataConnectionAssertion (declared in its own header for the data service).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/DataConnectionAssertion.h"
#include "kestros/base/Error.h"
#include "kestros/qmi/Client.h"

// What the handler asks of the IMS command driver, on that driver's queue.
class ATCommandTarget {
public:
    virtual ~ATCommandTarget() = default;
    // An emergency dial: the controller creates the call; the start-call carries basebandCallId.
    virtual void dialATCommandEmergencyCall(const CallInfo& info, uint8_t basebandCallId) = 0;
    // Any other dial, as a baseband-originated call.
    virtual void checkCivicLocationAndDial(const CallInfo& info, uint8_t basebandOriginated, uint8_t basebandCallId) = 0;
    virtual void answerATCommandCall(const CallInfo& info) = 0;
    virtual void endATCommandCall(const CallInfo& info) = 0;
    virtual kestros::dispatch::QueuePtr targetQueue() const = 0;
};

// The three commands of indication 5, as parsed from its TLVs.
struct CallOriginationCommand {
    uint8_t basebandCallId = 0;
    bool restricted = false;
    bool emergency = false;
    uint8_t audio = 0, video = 0;
    uint8_t numberLength = 0;
    std::string number;
};
struct CallAnswerCommand {
    uint8_t basebandCallId = 0;
    bool answer = false;
    uint8_t rejectionCause = 0, audio = 0, video = 0;
};
struct CallReleaseCommand {
    uint8_t basebandCallId = 0;
};
using CallCommand = std::variant<CallOriginationCommand, CallAnswerCommand, CallReleaseCommand>;

// The first of TLVs 0x10, 0x11, 0x12 decides. The dialled number is every byte after the eighth
// (the length byte is only logged) and must hold dial characters only ("0"-"9", "*", "#", "+"):
// anything else is refused, since the baseband's text goes out as a call.
kestros::Result<CallCommand> parseCallCommandIndication(const kestros::qmi::Message& indication);

class MavServiceDriver : public std::enable_shared_from_this<MavServiceDriver> {
public:
    static constexpr uint16_t kCallCommandEnable = 4;
    static constexpr uint16_t kCallCommandIndication = 5;

    static std::shared_ptr<MavServiceDriver> create(std::shared_ptr<ATCommandTarget> target);
    void setCallIdForBasebandCallId(uint8_t basebandCallId, uint8_t callId);
    std::optional<uint8_t> callIdFor(uint8_t basebandCallId) const;
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

private:
    explicit MavServiceDriver(std::shared_ptr<ATCommandTarget> target);
    void startClient();
    void handleIndication(const kestros::qmi::Message& m);

    std::shared_ptr<kestros::qmi::Client> client_;
    kestros::dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    std::map<uint8_t, uint8_t> ids_;
    std::shared_ptr<ATCommandTarget> target_;
};
