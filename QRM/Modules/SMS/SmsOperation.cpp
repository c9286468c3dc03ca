#include "QRM/Modules/SMS/SmsOperation.h"

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/SmsInterface.h"

SmsOperation::SmsOperation(std::string destination, std::string body, std::string serviceCenter, int32_t number)
    : SmsOperation(std::make_shared<SmsOperationModel>(std::move(destination), std::move(body),
                                                       std::move(serviceCenter), std::string(), number)) {}

SmsOperation::SmsOperation(std::shared_ptr<SmsOperationModel> model)
    : MessageOperation(sms::MessageKind::kSms), model_(std::move(model)) {}

SmsOperation::~SmsOperation() = default;

bool SmsOperation::hasContent() { return model_ && !model_->destination.empty() && !model_->body.empty(); }

bool SmsOperation::serialize(std::vector<uint8_t>& out, bool) const {
    if (!model_) return false;
    MmsPduEncoder e;
    writeSpoolRecord(e, static_cast<uint32_t>(model_->tag), model_->destination, model_->body, model_->serviceCenter,
                     model_->extra);
    e.writeIntegerValue(static_cast<uint32_t>(model_->value));
    out = e.takeBytes();
    return true;
}

bool SmsOperation::restoreSpooled(const std::vector<uint8_t>& buffer, uint32_t id, char state,
                                  SpoolRestoreTarget* target) {
    if (!target) {
        messaging::log(2, "Message center model is null");
        return false;
    }
    if (state == 'f') {
        messaging::log(1, "Found failed SMS {}", id);
        target->restoredSmsSendFailed(id, false);
        return true;
    }
    MmsPduDecoder d(buffer);
    uint32_t tag = 0;
    std::string destination, body, serviceCenter, extra;
    if (!readSpoolRecord(d, tag, destination, body, serviceCenter, extra)) {
        messaging::log(2, "Unable to decode spooled SMS {}, state = {}", id, state);
        return false;
    }
    switch (state) {
    case 's':
        if (id >= SmsSendOperation::kFirstDaemonId) {
            messaging::log(1, "found old phone number registration SMS {}, cleaning up!", id);
            target->restoredRegistrationSms(id);
        } else {
            messaging::log(1, "found sent SMS {}, sending notification", id);
            target->restoredSmsSent(id);
        }
        return true;
    case 'r': {
        auto op = std::make_shared<SmsOperation>(destination, body, serviceCenter, static_cast<int32_t>(tag));
        op->id = id;
        // The last value, in the integer-value form it was written in; an older record may end
        // before it.
        uint32_t last = 0;
        if (d.readIntegerValue(last) && last != 0) op->model_->value = static_cast<int32_t>(last);
        target->restoredReceivedSms(op, id);
        return true;
    }
    case 'p':
        messaging::log(1, "found pending send SMS {}, failing", id);
        target->restoredSmsSendFailed(id, true);
        return true;
    default:
        messaging::log(2, "unable to decode SMS {} in invalid state {}", id, state);
        return false;
    }
}

SmsSendOperation::SmsSendOperation(std::string destination, std::string body, std::string serviceCenter,
                                   int32_t number, bool moreMessages)
    : SmsOperation(std::make_shared<SmsSendOperationModel>(std::move(destination), std::move(body),
                                                           std::move(serviceCenter), number, moreMessages)) {}

SmsSendOperation::SmsSendOperation(std::shared_ptr<SmsSendOperationModel> model) : SmsOperation(std::move(model)) {}

std::shared_ptr<SmsSendOperationModel> SmsSendOperation::sendModel() const {
    return std::dynamic_pointer_cast<SmsSendOperationModel>(model_);
}

int SmsSendOperation::perform(MessageOperationHost& host) {
    auto model = sendModel();
    auto facade = SmsInterface::instance();
    if (!model || !facade) return kDone;
    if (id >= kFirstDaemonId) model->option = SmsSendOperationModel::kDaemonMessageOption;
    if (!facade->sendMessage(model, id)) {
        host.operationFailed(*this, failureCode);
        return kFailed;
    }
    // The outcome comes later, from the SMS layer.
    return kDone;
}

bool SmsSendOperation::serialize(std::vector<uint8_t>& out, bool) const {
    if (!model_) return false;
    MmsPduEncoder e;
    writeSpoolRecord(e, static_cast<uint32_t>(model_->tag), model_->destination,
                     id >= kFirstDaemonId ? std::string() : model_->body, model_->serviceCenter, model_->extra);
    e.writeIntegerValue(static_cast<uint32_t>(model_->value));
    out = e.takeBytes();
    return true;
}
