#include "SpokelTouch/Input/SPTEvent.h"

#include <cstdio>

#include "kestros/time/Clock.h"
#include "SpokelTouch/Input/SPTGestureEvent.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"

namespace spokeltouch {

SPTEvent::SPTEvent(int32_t origin) : time_(kestros::time::absoluteTime()), origin_(origin) {}

SPTEvent::~SPTEvent() {
    // The closure may hold what the handler's caller waits on: release it first.
    completedHandlingBlock_ = nullptr;
}

std::shared_ptr<SPTEvent> SPTEvent::make(int32_t origin, const std::string& command,
                                         const std::optional<SPTEventInfo>& info) {
    auto event = std::make_shared<SPTEvent>(origin);
    event->setCommand(command);
    if (info) event->setInfo(*info);
    return event;
}

std::shared_ptr<SPTEvent> SPTEvent::internalEventWithCommand(const std::string& command,
                                                             const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginInternal, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::touchEventWithCommand(const std::string& command,
                                                          const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginTouch, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::externalDeviceEventWithCommand(const std::string& command,
                                                                   const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginExternalDevice, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::brailleEventWithCommand(const std::string& command,
                                                            const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginBraille, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::systemServerEventWithCommand(const std::string& command,
                                                                 const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginSystemServer, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::quillonTelvistaRemoteEventWithCommand(const std::string& command,
                                                                          const std::optional<SPTEventInfo>& info) {
    return make(kSPTEventOriginQuillonTelvistaRemote, command, info);
}

std::shared_ptr<SPTEvent> SPTEvent::keyEventWithCommand(const std::string& command, std::shared_ptr<SPTKeyInfo> keyInfo) {
    auto event = std::make_shared<SPTEvent>(kSPTEventOriginKey);
    event->setCommand(command);
    // A missing record leaves key 102 absent rather than holding an empty object.
    if (keyInfo) event->setKeyInfo(std::move(keyInfo));
    return event;
}

void SPTEvent::setInfo(const SPTEventInfo& info) {
    if (!info_) {
        info_ = info;
        return;
    }
    for (const auto& [key, value] : info) (*info_)[key] = value;
}

void SPTEvent::setObject(SPTEventObject object, uint32_t index) {
    if (!info_) info_.emplace();
    (*info_)[index] = std::move(object);
}

const SPTEventObject* SPTEvent::objectForIndex(uint32_t index) const {
    if (!info_) return nullptr;
    auto it = info_->find(index);
    return it == info_->end() ? nullptr : &it->second;
}

std::shared_ptr<SPTKeyInfo> SPTEvent::keyInfo() const {
    return valueForIndex<std::shared_ptr<SPTKeyInfo>>(kSPTEventInfoKeyKeyInfo).value_or(nullptr);
}

void SPTEvent::setKeyInfo(std::shared_ptr<SPTKeyInfo> keyInfo) { setObject(std::move(keyInfo), kSPTEventInfoKeyKeyInfo); }

namespace {

std::string numberText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

struct ObjectPrinter {
    std::string operator()(std::monostate) const { return "(null)"; }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return numberText(v); }
    std::string operator()(const SPTPoint& p) const { return "NSPoint: {" + numberText(p.x) + ", " + numberText(p.y) + "}"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::vector<std::string>& v) const {
        std::string out = "(";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
        return out + ")";
    }
    std::string operator()(const std::vector<uint32_t>& v) const {
        std::string out = "<index path: ";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? "." : "") + std::to_string(v[i]);
        return out + ">";
    }
    std::string operator()(const kestros::plist::Value&) const { return "<value>"; }
    std::string operator()(const std::shared_ptr<SPTKeyInfo>& k) const { return k ? k->description() : "(null)"; }
    std::string operator()(const std::shared_ptr<SPTGestureEvent>& g) const { return g ? g->description() : "(null)"; }
    std::string operator()(const std::any& a) const { return a.has_value() ? "<object>" : "(null)"; }
};

}  // namespace

std::string SPTEventObjectDescription(const SPTEventObject& object) { return std::visit(ObjectPrinter{}, object); }

std::string SPTEvent::description() const {
    std::string info = "(null)";
    if (info_) {
        info = "{\n";
        for (const auto& [key, value] : *info_) info += "    " + std::to_string(key) + " = " + SPTEventObjectDescription(value) + ";\n";
        info += "}";
    }
    char head[96];
    std::snprintf(head, sizeof head, "SPTEvent:[%p] Type: %d. Info: ", static_cast<const void*>(this), origin_);
    return head + info + " Command:" + (command_.empty() ? std::string("(null)") : command_);
}

}  // namespace spokeltouch
