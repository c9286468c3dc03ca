#include "kestros/vco/VCOClasses.h"

#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kestros/base/UUID.h"

namespace kestros::vco {

// ---- the rows ---------------------------------------------------------------------------------------------
// Each row gives its property list (ended by a sentinel, so that a row without properties still
// has an array), its class information and the constructor that adopts it.
#define P(K, name, Setter) VCOPropertyInfo{#name, VCOPropertyInfo::Kind::Value, nullptr},
#define O(Type, name, Setter) \
    VCOPropertyInfo{#name, VCOPropertyInfo::Kind::Object, +[]() -> const VCOClassInfo* { return &Type::staticClassInfo(); }},
#define A(Type, name, Setter) \
    VCOPropertyInfo{#name, VCOPropertyInfo::Kind::Objects, +[]() -> const VCOClassInfo* { return &Type::staticClassInfo(); }},
#define X(...)
#define VCO_CLASS(Name, Base, Group, Flags, ...)                                                           \
    namespace {                                                                                            \
    const VCOPropertyInfo k##Name##Properties[] = {__VA_ARGS__ VCOPropertyInfo{nullptr, VCOPropertyInfo::Kind::Value, nullptr}}; \
    }                                                                                                      \
    const VCOClassInfo& Name::staticClassInfo() {                                                          \
        static const VCOClassInfo info{#Name,                                                              \
                                       &(#Name)[3],                                                        \
                                       Group,                                                              \
                                       Flags,                                                              \
                                       &Base::staticClassInfo(),                                           \
                                       std::span<const VCOPropertyInfo>(k##Name##Properties,               \
                                                                        std::size(k##Name##Properties) - 1), \
                                       +[]() -> AceObjectPtr { return std::make_shared<Name>(); }};         \
        return info;                                                                                       \
    }                                                                                                      \
    Name::Name() { adoptClass(staticClassInfo()); }
#include "kestros/vco/VCOClassTable.def"
#undef VCO_CLASS

namespace {

const std::vector<const VCOClassInfo*>& allInfos() {
    static const std::vector<const VCOClassInfo*> all = {
#define VCO_CLASS(Name, ...) &Name::staticClassInfo(),
#include "kestros/vco/VCOClassTable.def"
#undef VCO_CLASS
    };
    return all;
}

#undef P
#undef O
#undef A
#undef X

struct Index {
    std::unordered_map<std::string, const VCOClassInfo*> byEncoded;  // "<group>#<class>"
    std::unordered_map<std::string, const VCOClassInfo*> byName;
};

const Index& index() {
    static const Index idx = [] {
        Index i;
        for (const VCOClassInfo* c : allInfos()) {
            i.byEncoded.emplace(std::string(c->groupIdentifier) + "#" + c->encodedClassName, c);
            i.byName.emplace(c->name, c);
        }
        return i;
    }();
    return idx;
}

std::shared_ptr<AceObject> withNewAceId(std::shared_ptr<AceObject> o) {
    o->setAceId(UUID::createString());
    return o;
}

}  // namespace

const VCOClassInfo* VCOClassInfoForEncodedClass(std::string_view group, std::string_view encodedClassName) {
    std::string key;
    key.reserve(group.size() + 1 + encodedClassName.size());
    key.append(group).append("#").append(encodedClassName);
    auto it = index().byEncoded.find(key);
    return it == index().byEncoded.end() ? nullptr : it->second;
}

const VCOClassInfo* VCOClassInfoNamed(std::string_view name) {
    auto it = index().byName.find(std::string(name));
    return it == index().byName.end() ? nullptr : it->second;
}

std::span<const VCOClassInfo* const> VCOAllClassInfos() { return allInfos(); }

// ---- constructors and hooks of single classes ------------------------------------------------------------

std::shared_ptr<VCOCommandSucceeded> VCOCommandSucceeded::commandSucceeded() {
    return std::static_pointer_cast<VCOCommandSucceeded>(withNewAceId(create()));
}
std::shared_ptr<VCOCommandIgnored> VCOCommandIgnored::commandIgnored() {
    return std::static_pointer_cast<VCOCommandIgnored>(withNewAceId(create()));
}
std::shared_ptr<VCOSyncClientVerify> VCOSyncClientVerify::clientVerify() {
    return std::static_pointer_cast<VCOSyncClientVerify>(withNewAceId(create()));
}
std::shared_ptr<VCOSyncServerVerify> VCOSyncServerVerify::serverVerify() {
    return std::static_pointer_cast<VCOSyncServerVerify>(withNewAceId(create()));
}
std::shared_ptr<VCOSyncClientVerifyResult> VCOSyncClientVerifyResult::clientVerifyResult() {
    return std::static_pointer_cast<VCOSyncClientVerifyResult>(withNewAceId(create()));
}
std::shared_ptr<VCOMetrics> VCOMetrics::metrics() {
    return std::static_pointer_cast<VCOMetrics>(withNewAceId(create()));
}

void VCOSStartSpeech::afLogDiagnostics() { emitDiagnostics(AceDiagnosticsEvent::VoiceSendStart); }
void VCOSFinishSpeech::afLogDiagnostics() { emitDiagnostics(AceDiagnosticsEvent::VoiceSendEnd); }

namespace {

// The fields of one level of a recognition: a plain dictionary, or the properties of an object's
// dictionary form. Anything else has none.
const plist::Value* recognitionFields(const plist::Value& v) {
    if (!v.isDictionary()) return nullptr;
    if (v.contains(AceObjectClassPListKey)) {
        const plist::Value* props = v.get(AceObjectPropertiesPListKey);
        return props && props->isDictionary() ? props : nullptr;
    }
    return &v;
}

std::span<const plist::Value> recognitionList(const plist::Value* fields, std::string_view key) {
    if (!fields) return {};
    const plist::Value* list = fields->get(key);
    if (!list || !list->isArray()) return {};
    return list->elements();
}

}  // namespace

std::string VCOSSpeechRecognized::afBestTextInterpretation() const {
    // The first interpretation of every phrase, tokens joined by a space unless a token asks to
    // stick to its neighbour.
    std::string text;
    bool noSpaceNext = true;
    auto top = recognition();
    if (!top) return text;
    for (const auto& phrase : recognitionList(recognitionFields(*top), "phrases")) {
        auto interpretations = recognitionList(recognitionFields(phrase), "interpretations");
        if (interpretations.empty()) continue;
        for (const auto& token : recognitionList(recognitionFields(interpretations.front()), "tokens")) {
            const plist::Value* f = recognitionFields(token);
            if (!f) continue;
            auto tokenText = f->getString("text");
            if (!tokenText) continue;
            if (!noSpaceNext && !f->getBool("removeSpaceBefore").value_or(false)) text += ' ';
            text += *tokenText;
            noSpaceNext = f->getBool("removeSpaceAfter").value_or(false);
        }
    }
    return text;
}

std::string VCOSSpeechRecognized::description() const {
    return AceObject::description() + "\n  Recognition Text: \"" + afBestTextInterpretation() + "\"";
}

std::string VCOSSpeechPartialResult::afBestTextInterpretation() const {
    std::string text;
    for (const auto& token : tokens()) {
        auto t = token->text();
        if (!t) continue;
        if (!text.empty()) text += ' ';
        text += *t;
    }
    return text;
}

std::string VCOSSpeechPartialResult::description() const {
    return AceObject::description() + "\n  Partial Recognition Text: \"" + afBestTextInterpretation() + "\"";
}

std::string VCOSSpeechPacket::description() const {
    auto list = packets();
    size_t count = list && list->isArray() ? list->size() : 0;
    return "[" + className() + " count:" + std::to_string(count) + " total:" + std::to_string(packetNumber().value_or(0)) +
           "\n  aceId: " + aceId().value_or("(null)") + "\n  refId: " + refId().value_or("(null)") + "]";
}

void VCOSetRestrictionsThunk::vldInvokeThunk() {
    // Once only: the block is dropped before it runs, so a second write sends what the first made.
    Thunk thunk = std::exchange(thunk_, nullptr);
    if (thunk) thunk(*this);
}

}  // namespace kestros::vco
