#include "QRM/Modules/CallModule/MavServiceDriver.h"

#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

using namespace kestros::qmi;

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger clm() { return makeStaticLogger(kQRMLogModuleClm); }

kestros::Error parseError(const std::string& text) { return kestros::Error(kErrorDomain, 2, text); }

bool isDialCharacter(uint8_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+'; }

std::mutex& assertionMutex() {
    static std::mutex m;
    return m;
}
std::map<int32_t, int>& assertionCounts() {
    static std::map<int32_t, int> counts;
    return counts;
}

}  // namespace

kestros::Result<CallCommand> parseCallCommandIndication(const Message& m) {
    if (const Tlv* t = m.find(0x10)) {
        const auto& v = t->value;
        if (v.size() < 8) return parseError("CallOrigination shorter than 8 bytes");
        CallOriginationCommand c;
        c.numberLength = v[7];
        c.basebandCallId = v[0];
        c.restricted = v[2] == 1;
        c.emergency = v[3] != 0;
        c.audio = v[5];
        c.video = v[6];
        for (size_t i = 8; i < v.size(); ++i) {
            if (!isDialCharacter(v[i])) return parseError("CallOrigination number holds a non-dial character");
            c.number.push_back(static_cast<char>(v[i]));
        }
        return CallCommand(c);
    }
    if (const Tlv* t = m.find(0x11)) {
        const auto& v = t->value;
        if (v.size() != 6) return parseError("CallAnswer of " + std::to_string(v.size()) + " bytes");
        CallAnswerCommand c;
        c.basebandCallId = v[0];
        c.answer = v[2] != 0;
        c.rejectionCause = v[3];
        c.audio = v[4];
        c.video = v[5];
        return CallCommand(c);
    }
    if (const Tlv* t = m.find(0x12)) {
        if (t->value.size() != 1) return parseError("CallRelease of " + std::to_string(t->value.size()) + " bytes");
        return CallCommand(CallReleaseCommand{t->value[0]});
    }
    return parseError("empty indication");
}

MavServiceDriver::MavServiceDriver(std::shared_ptr<ATCommandTarget> target)
    : queue_(kestros::dispatch::Queue::createSerial("MavServiceDriver")), target_(std::move(target)) {}

std::shared_ptr<MavServiceDriver> MavServiceDriver::create(std::shared_ptr<ATCommandTarget> target) {
    auto d = std::shared_ptr<MavServiceDriver>(new MavServiceDriver(std::move(target)));
    if (!d->target_) {
        clm().write(fku::level::kInfo, "MavServiceDriver could not get CallCommandDriver");
        return d;
    }
    d->startClient();
    return d;
}

void MavServiceDriver::startClient() {
    client_ = Client::create("MavServiceDriver", 230, queue_, "ims");
    if (!client_) {
        clm().write(fku::level::kInfo, "MavServiceDriver, client creation failed");
        return;
    }
    clm().write(fku::level::kInfo, "MavServiceDriver, Trying to start client");
    std::weak_ptr<MavServiceDriver> weak = weak_from_this();
    client_->setIndicationHandler(kCallCommandIndication, true, [weak](const Message& m) {
        if (auto self = weak.lock()) self->handleIndication(m);
    });
    client_->setParseErrorHandler([](const kestros::Error& e) {
        clm().log(fku::level::kInfo, "MavServiceDriver: dropping a message that does not parse: {}",
                  e.localizedDescription());
    });
    client_->setStartedHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        clm().write(fku::level::kInfo, "MavServiceDriver, client started");
        self->client_->send(kCallCommandEnable, {tlvUint8(0x01, 1)}, 25000, [](int32_t error, const Message&) {
            if (error) clm().log(fku::level::kInfo, "MavServiceDriver: error registering {}", qmiErrorName(error));
            else clm().write(fku::level::kInfo, "MavServiceDriver: success registering for indications");
        });
    });
    client_->setStoppedHandler([] { clm().write(fku::level::kInfo, "MavServiceDriver, client stopped"); });
    client_->setServerErrorHandler([](int32_t) { clm().write(fku::level::kInfo, "MavServiceDriver, server error"); });
    client_->start();
}

void MavServiceDriver::setCallIdForBasebandCallId(uint8_t basebandCallId, uint8_t callId) {
    clm().logf(fku::level::kInfo, "MavServiceDriver::setCallIdForBasebandCallId call id: %d, basebandCallId: %d", callId,
               basebandCallId);
    std::lock_guard lock(mutex_);
    ids_[basebandCallId] = callId;
}

std::optional<uint8_t> MavServiceDriver::callIdFor(uint8_t basebandCallId) const {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(basebandCallId);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void MavServiceDriver::handleIndication(const Message& m) {
    if (!m.find(0x10) && !m.find(0x11) && !m.find(0x12)) {
        clm().write(fku::level::kInfo, "MavServiceDriver received an empty indication");
        return;
    }
    auto parsed = parseCallCommandIndication(m);
    if (!parsed) {
        clm().log(fku::level::kInfo, "MavServiceDriver dropped an indication: {}", parsed.error().localizedDescription());
        return;
    }
    // Without the IMS driver the commands are only logged.
    auto target = target_;
    auto run = [&](auto work) {
        if (target) target->targetQueue()->sync(work);
    };
    if (auto* o = std::get_if<CallOriginationCommand>(&*parsed)) {
        clm().logf(fku::level::kInfo, "MavServiceDriver CallOrigination, BBCallId: %d to %zu digits, isEmergency: %d, isCallIdRestricted: %d",
                   o->basebandCallId, o->number.size(), o->emergency ? 1 : 0, o->restricted ? 1 : 0);
        clm().logf(fku::level::kInfo,
                   "MavServiceDriver CallOrigination, unused parameters are audio attr: %d, video attr: %d, number length: %d",
                   o->audio, o->video, o->numberLength);
        if (o->number.empty()) {
            clm().write(fku::level::kInfo, "MavServiceDriver CallOrigination without a number: nothing to dial");
            return;
        }
        CallInfo info;
        info.phoneNumber = o->number;
        info.phoneNumberType = o->emergency ? kPhoneNumberEmergency : kPhoneNumberNormal;
        uint8_t bb = o->basebandCallId;
        if (o->emergency) {
            clm().write(fku::level::kInfo, "calling fIMSCallCommandDriver->dialATCommandEmergencyCall");
            run([&] { target->dialATCommandEmergencyCall(info, bb); });
        } else {
            run([&] { target->checkCivicLocationAndDial(info, 1, bb); });
        }
        return;
    }
    const auto* answer = std::get_if<CallAnswerCommand>(&*parsed);
    uint8_t bb = answer ? answer->basebandCallId : std::get<CallReleaseCommand>(*parsed).basebandCallId;
    if (answer) {
        clm().logf(fku::level::kInfo, "MavServiceDriver CallAnswer, BBCallId: %d, isRejection: %d", bb, answer->answer ? 0 : 1);
        clm().logf(fku::level::kInfo,
                   "MavServiceDriver CallAnswer, unused parameters are audio attr: %d, video attr: %d, rejection cause: %d",
                   answer->audio, answer->video, answer->rejectionCause);
    } else {
        clm().logf(fku::level::kInfo, "MavServiceDriver CallRelease, BBCallId: %d", bb);
    }
    auto id = callIdFor(bb);
    if (!id) {
        // Guessing id 0 would act on whichever call has it.
        clm().logf(fku::level::kInfo, "No callId for basebandCall Id, %d; ignoring the command", bb);
        return;
    }
    CallInfo info;
    info.callId = *id;
    if (answer && answer->answer) {
        run([&] { target->answerATCommandCall(info); });
        return;
    }
    run([&] { target->endATCommandCall(info); });
    std::lock_guard lock(mutex_);
    ids_.erase(bb);
}

std::shared_ptr<DataConnectionAssertion> DataConnectionAssertion::create(std::string holderName, int32_t connectionType) {
    auto a = std::shared_ptr<DataConnectionAssertion>(new DataConnectionAssertion(connectionType, std::move(holderName)));
    {
        std::lock_guard lock(assertionMutex());
        ++assertionCounts()[connectionType];
    }
    // The connection keeps only a weak reference: the holders decide how long it is wanted.
    if (auto data = std::dynamic_pointer_cast<DataServiceController>(getDataServiceInterface())) data->assertConnection(a);
    return a;
}

DataConnectionAssertion::~DataConnectionAssertion() {
    {
        std::lock_guard lock(assertionMutex());
        auto& n = assertionCounts()[type];
        if (n > 0) --n;
    }
    if (auto data = std::dynamic_pointer_cast<DataServiceController>(getDataServiceInterface()))
        data->removeConnectionAssertion(type);
}

int DataConnectionAssertion::assertedCount(int32_t connectionType) {
    std::lock_guard lock(assertionMutex());
    auto it = assertionCounts().find(connectionType);
    return it == assertionCounts().end() ? 0 : it->second;
}
