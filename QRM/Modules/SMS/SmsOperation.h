#pragma once
// SMS work: a received or restored SMS (`SmsOperation`) and one handed to the SMS layer
// (`SmsSendOperation`). Both write the SMS spool record: the model's tag and its four texts, then
// its last value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/MessageOperation.h"

class SmsOperationModel;
class SmsSendOperationModel;

class SmsOperation : public MessageOperation {
public:
    SmsOperation(std::string destination, std::string body, std::string serviceCenter, int32_t number);
    explicit SmsOperation(std::shared_ptr<SmsOperationModel> model);
    ~SmsOperation() override;

    bool hasContent() override;
    int perform(MessageOperationHost&) override { return kDone; }
    const char* typeName() const override { return "Sms"; }
    bool serialize(std::vector<uint8_t>& out, bool pduOnly) const override;

    // Rebuilds the work of one SMS spool file; false: the file is to be deleted.
    static bool restoreSpooled(const std::vector<uint8_t>& buffer, uint32_t id, char state, SpoolRestoreTarget* target);

    const std::shared_ptr<SmsOperationModel>& model() const { return model_; }

protected:
    std::shared_ptr<SmsOperationModel> model_;
};

class SmsSendOperation : public SmsOperation {
public:
    // Identifiers from here on are the daemon's own (registration messages): their text carries
    // a token and is never spooled.
    static constexpr uint32_t kFirstDaemonId = 0x40000000;

    SmsSendOperation(std::string destination, std::string body, std::string serviceCenter, int32_t number,
                     bool moreMessages);
    explicit SmsSendOperation(std::shared_ptr<SmsSendOperationModel> model);

    // Hands the model to the installed SMS facade (none: nothing to do); a refusal is reported
    // to the host as a failed send.
    int perform(MessageOperationHost& host) override;
    const char* typeName() const override { return "SmsSend"; }
    bool serialize(std::vector<uint8_t>& out, bool pduOnly) const override;
    bool isOutgoing() const override { return true; }

    std::shared_ptr<SmsSendOperationModel> sendModel() const;
};
