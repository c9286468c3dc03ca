#include "kestros/vco/AceObject.h"

#include <algorithm>

#include "kestros/af/AFAceSerialization.h"
#include "kestros/vco/VCOClasses.h"

namespace kestros::vco {

namespace {

Error malformed(std::string what) { return Error(VCOAceObjectErrorDomain, kVCOMalformedObject, std::move(what)); }

std::mutex& diagnosticsMutex() {
    static std::mutex m;
    return m;
}
std::function<void(AceDiagnosticsEvent)>& diagnosticsHandler() {
    static std::function<void(AceDiagnosticsEvent)> h;
    return h;
}

bool allDictionaries(const plist::Value& array) {
    auto elements = array.elements();
    return std::all_of(elements.begin(), elements.end(), [](const plist::Value& e) { return e.isDictionary(); });
}

AceObjectContext::Policy nestedPolicy(AceObjectContext::Policy p) {
    return p == AceObjectContext::Policy::ClientTasks ? AceObjectContext::Policy::KnownOnly : p;
}

}  // namespace

void setAceDiagnosticsHandler(std::function<void(AceDiagnosticsEvent)> handler) {
    std::lock_guard lock(diagnosticsMutex());
    diagnosticsHandler() = std::move(handler);
}

void AceObject::emitDiagnostics(AceDiagnosticsEvent event) {
    std::function<void(AceDiagnosticsEvent)> h;
    {
        std::lock_guard lock(diagnosticsMutex());
        h = diagnosticsHandler();
    }
    if (h) h(event);
}

// ---- class table ---------------------------------------------------------------------------------------

bool VCOClassInfo::isKindOf(const VCOClassInfo& other) const {
    for (const VCOClassInfo* c = this; c; c = c->base)
        if (c == &other) return true;
    return false;
}

const VCOPropertyInfo* VCOClassInfo::property(std::string_view name) const {
    for (const VCOClassInfo* c = this; c; c = c->base)
        for (const auto& p : c->properties)
            if (name == p.name) return &p;
    return nullptr;
}

const VCOClassInfo& AceObject::staticClassInfo() {
    // The root: a plain object that keeps whatever class and group it is given.
    static const VCOClassInfo info{"AceObject", "", "", kVCOGeneric, nullptr, {},
                                   +[]() -> AceObjectPtr { return std::make_shared<AceObject>(); }};
    return info;
}

AceObject::AceObject() : info_(&staticClassInfo()) {}
AceObject::~AceObject() = default;

void AceObject::adoptClass(const VCOClassInfo& info) {
    info_ = &info;
    encodedClassName_ = info.encodedClassName;
    groupIdentifier_ = info.groupIdentifier;
}

bool AceObject::isCommand() const { return info_->isKindOf(VCOBaseCommand::staticClassInfo()); }

// ---- reading -----------------------------------------------------------------------------------------------

struct AceObjectReader {
    AceObjectContext::Policy policy;

    // hint: what a class outside the table becomes; required: what the result must be a kind of.
    Result<AceObjectPtr> read(const plist::Value& d, const VCOClassInfo& hint, const VCOClassInfo* required,
                              AceObjectContext::Policy level, int depth) {
        if (depth > kVCOMaxObjectDepth)
            return Error(VCOAceObjectErrorDomain, kVCOObjectTooDeep, "ACE objects are nested too deeply");
        if (!d.isDictionary()) return malformed("an ACE object's dictionary form is a dictionary");
        auto cls = d.getString(AceObjectClassPListKey);
        auto group = d.getString(AceObjectGroupPListKey);
        if (!cls || cls->empty()) return malformed("an ACE object has no class");
        if (!group) return malformed("an ACE object of class " + *cls + " has no group");
        const plist::Value* aceId = d.get(AceObjectAceIdPListKey);
        const plist::Value* refId = d.get(AceObjectRefIdPListKey);
        const plist::Value* props = d.get(AceObjectPropertiesPListKey);
        if (aceId && !aceId->isString()) return malformed("the aceId of " + *cls + " is not a string");
        if (refId && !refId->isString()) return malformed("the refId of " + *cls + " is not a string");
        if (props && !props->isDictionary()) return malformed("the properties of " + *cls + " are not a dictionary");

        const VCOClassInfo* known = VCOClassInfoForEncodedClass(*group, *cls);
        const VCOClassInfo* make = nullptr;
        bool keepNames = false;
        if (required && required->has(kVCOGeneric)) {
            make = required;
            keepNames = true;
        } else if (known) {
            if (required && !known->isKindOf(*required))
                return Error(VCOAceObjectErrorDomain, kVCODisallowedClass,
                             std::string("an object of class ") + known->name + " is not a " + required->name);
            if (level == AceObjectContext::Policy::ClientTasks && !known->has(kVCOTask))
                return Error(VCOAceObjectErrorDomain, kVCODisallowedClass,
                             std::string(known->name) + " is not a command a client may send");
            if (level != AceObjectContext::Policy::Any && known->has(kVCOSessionReply))
                return Error(VCOAceObjectErrorDomain, kVCODisallowedClass,
                             std::string(known->name) + " belongs to the server's session and is not made here");
            make = known;
        } else {
            if (level != AceObjectContext::Policy::Any)
                return Error(VCOAceObjectErrorDomain, kVCOUnknownClass,
                             "no ACE class " + *cls + " in group " + *group);
            // Under a plain object hint an unknown class is a generic command: result objects and
            // sent-on commands of a newer server are still dispatched as commands.
            make = required ? required
                            : &hint == &AceObject::staticClassInfo() ? &VCOGenericCommand::staticClassInfo() : &hint;
            keepNames = true;
        }

        AceObjectPtr object = make->make();
        if (keepNames) {
            object->encodedClassName_ = *cls;
            object->groupIdentifier_ = *group;
        }
        if (aceId) object->aceId_ = aceId->stringValue();
        if (refId) object->refId_ = refId->stringValue();
        if (props) {
            for (const auto& [name, value] : props->entries()) {
                AceObject::Slot slot;
                slot.name = name;
                const VCOPropertyInfo* p = object->info_->property(name);
                const auto nested = nestedPolicy(level);
                if (p && p->kind == VCOPropertyInfo::Kind::Object && value.isDictionary()) {
                    auto o = read(value, *p->elementClass(), nullptr, nested, depth + 1);
                    if (!o) return o.error();
                    slot.kind = VCOPropertyInfo::Kind::Object;
                    slot.object = std::move(*o);
                } else if (p && p->kind == VCOPropertyInfo::Kind::Objects && value.isArray() && allDictionaries(value)) {
                    slot.kind = VCOPropertyInfo::Kind::Objects;
                    for (const auto& e : value.elements()) {
                        auto o = read(e, *p->elementClass(), nullptr, nested, depth + 1);
                        if (!o) return o.error();
                        slot.objects.push_back(std::move(*o));
                    }
                } else {
                    // Kept as it came: a value of another type reads as absent through the typed getters.
                    slot.value = value;
                }
                object->slots_.push_back(std::move(slot));
            }
        }
        return object;
    }
};

namespace detail {
Result<AceObjectPtr> initWithDictionary(const VCOClassInfo& target, const plist::Value& dictionary,
                                        const AceObjectContext* context) {
    auto policy = context ? context->policy : AceObjectContext::Policy::Any;
    AceObjectReader reader{policy};
    return reader.read(dictionary, target, &target, policy, 0);
}
}  // namespace detail

Result<AceObjectPtr> AceObject::newAceObjectWithDictionary(const plist::Value& dictionary,
                                                           const AceObjectContext* context) {
    auto policy = context ? context->policy : AceObjectContext::Policy::Any;
    AceObjectReader reader{policy};
    // A top-level object of an unknown class is still a command that travelled on its own.
    return reader.read(dictionary, VCOGenericCommand::staticClassInfo(), nullptr, policy, 0);
}

Result<AceObjectPtr> AceObject::aceObjectWithGenericCommand(const AceObject& command, const AceObjectContext* context) {
    AceObjectContext known;
    known.policy = context && context->policy == AceObjectContext::Policy::ClientTasks
                       ? AceObjectContext::Policy::ClientTasks
                       : AceObjectContext::Policy::KnownOnly;
    return newAceObjectWithDictionary(command.dictionary(), &known);
}

Result<AceObjectPtr> VCOClientBoundCommandWithDictionary(const plist::Value& dictionary) {
    if (!dictionary.isDictionary()) return malformed("a task command is a dictionary");
    auto cls = dictionary.getString(AceObjectClassPListKey);
    auto group = dictionary.getString(AceObjectGroupPListKey);
    if (!cls || cls->empty()) return malformed("a task command has no class");
    const VCOClassInfo* info = VCOClassInfoNamed("VCO" + *cls);
    if (!info)
        return Error(VCOAceObjectErrorDomain, kVCOUnknownClass, "no ACE class VCO" + *cls);
    if (!info->has(kVCOTask))
        return Error(VCOAceObjectErrorDomain, kVCODisallowedClass,
                     std::string(info->name) + " is not a command a client may send");
    if (!group || *group != info->groupIdentifier)
        return Error(VCOAceObjectErrorDomain, kVCODisallowedClass,
                     std::string(info->name) + " belongs to group " + info->groupIdentifier);
    AceObjectContext context{AceObjectContext::Policy::ClientTasks};
    return detail::initWithDictionary(*info, dictionary, &context);
}

Result<AceObjectPtr> AceObject::aceObjectWithSerializedAceData(std::span<const uint8_t> data,
                                                               const AceObjectContext* context) {
    size_t used = 0;
    auto item = af::AFAceSerialization::tryParsingPacketData(data, &used);
    if (!item) return item.error();
    if (!item->object) return malformed("the ACE item is not an object");
    if (used != data.size()) return malformed("bytes follow the ACE object item");
    return newAceObjectWithDictionary(*item->object, context);
}

// ---- writing -----------------------------------------------------------------------------------------------

plist::Value AceObject::slotValue(const Slot& s) const {
    switch (s.kind) {
        case VCOPropertyInfo::Kind::Object:
            return s.object ? s.object->dictionary() : plist::Value();
        case VCOPropertyInfo::Kind::Objects: {
            plist::Array a;
            a.reserve(s.objects.size());
            for (const auto& o : s.objects)
                if (o) a.append(o->dictionary());
            return a;
        }
        case VCOPropertyInfo::Kind::Value:
            break;
    }
    return s.value;
}

plist::Value AceObject::dictionary() const {
    plist::Dictionary d;
    d.set(AceObjectClassPListKey, encodedClassName_);
    d.set(AceObjectGroupPListKey, groupIdentifier_);
    if (aceId_) d.set(AceObjectAceIdPListKey, *aceId_);
    if (refId_) d.set(AceObjectRefIdPListKey, *refId_);
    if (!slots_.empty()) {
        plist::Dictionary props;
        for (const auto& s : slots_) props.set(s.name, slotValue(s));
        d.set(AceObjectPropertiesPListKey, std::move(props));
    }
    return d;
}

Result<Bytes> AceObject::serializedAceData() const {
    auto bytes = af::AFAceSerialization::aceDataForObjectDictionary(dictionary());
    if (!bytes) {
        Error e(VCOAceObjectErrorDomain, kVCOSerializationFailed,
                "the " + encodedClassName_ + " object does not serialise");
        e.setUnderlying(bytes.error());
        return e;
    }
    return std::move(*bytes);
}

AceObjectPtr AceObject::copy() const {
    AceObjectReader reader{AceObjectContext::Policy::Any};
    auto made = reader.read(dictionary(), *info_, info_, AceObjectContext::Policy::Any, 0);
    if (!made) return nullptr;  // only for objects built nested deeper than a reader accepts
    return *made;
}

std::string AceObject::description() const {
    std::string out = "<" + std::string(info_->name);
    if (info_->has(kVCOGeneric)) out += " " + groupIdentifier_ + "#" + encodedClassName_;
    out += " aceId=" + aceId_.value_or("(none)");
    if (refId_) out += " refId=" + *refId_;
    if (!slots_.empty()) {
        out += " properties:";
        for (const auto& s : slots_) out += " " + s.name;
    }
    return out + ">";
}

// ---- properties --------------------------------------------------------------------------------------------

AceObject::Slot* AceObject::slot(std::string_view name) {
    for (auto& s : slots_)
        if (s.name == name) return &s;
    return nullptr;
}

const AceObject::Slot* AceObject::slot(std::string_view name) const {
    for (const auto& s : slots_)
        if (s.name == name) return &s;
    return nullptr;
}

AceObject::Slot& AceObject::slotForWrite(std::string_view name) {
    if (Slot* s = slot(name)) {
        *s = Slot{s->name, {}, nullptr, {}, VCOPropertyInfo::Kind::Value};
        return *s;
    }
    slots_.push_back(Slot{std::string(name), {}, nullptr, {}, VCOPropertyInfo::Kind::Value});
    return slots_.back();
}

bool AceObject::hasProperty(std::string_view name) const { return slot(name) != nullptr; }

void AceObject::removeProperty(std::string_view name) {
    std::erase_if(slots_, [&](const Slot& s) { return s.name == name; });
}

std::vector<std::string> AceObject::propertyNames() const {
    std::vector<std::string> names;
    for (const auto& s : slots_) names.push_back(s.name);
    return names;
}

plist::Value AceObject::propertyValue(std::string_view name) const {
    const Slot* s = slot(name);
    return s ? slotValue(*s) : plist::Value();
}

Status AceObject::setPropertyValue(std::string_view name, plist::Value value) {
    const VCOPropertyInfo* p = info_->property(name);
    if (p && p->kind != VCOPropertyInfo::Kind::Value) {
        AceObjectReader reader{AceObjectContext::Policy::Any};
        if (p->kind == VCOPropertyInfo::Kind::Object) {
            auto o = reader.read(value, *p->elementClass(), nullptr, AceObjectContext::Policy::Any, 1);
            if (!o) return o.error();
            setObjectProperty(name, std::move(*o));
            return {};
        }
        if (!value.isArray()) return malformed(std::string("property ") + p->name + " holds a list of objects");
        std::vector<AceObjectPtr> objects;
        for (const auto& e : value.elements()) {
            auto o = reader.read(e, *p->elementClass(), nullptr, AceObjectContext::Policy::Any, 1);
            if (!o) return o.error();
            objects.push_back(std::move(*o));
        }
        setObjectsProperty(name, std::move(objects));
        return {};
    }
    setAnyProperty(name, std::move(value));
    return {};
}

std::optional<std::string> AceObject::stringProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isString()) return std::nullopt;
    return s->value.stringValue();
}

std::optional<int64_t> AceObject::integerProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isNumber()) return std::nullopt;
    return s->value.asInt64();
}

std::optional<uint64_t> AceObject::unsignedProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isNumber()) return std::nullopt;
    return s->value.asUInt64();
}

std::optional<double> AceObject::realProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isNumber()) return std::nullopt;
    return s->value.asDouble();
}

bool AceObject::boolProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value) return false;
    return (s->value.isBool() || s->value.isNumber()) && s->value.truthValue();
}

std::optional<Bytes> AceObject::dataProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isData()) return std::nullopt;
    return s->value.dataValue();
}

std::optional<plist::Value> AceObject::anyProperty(std::string_view name) const {
    const Slot* s = slot(name);
    if (!s) return std::nullopt;
    return slotValue(*s);
}

std::vector<std::string> AceObject::stringsProperty(std::string_view name) const {
    std::vector<std::string> out;
    const Slot* s = slot(name);
    if (!s || s->kind != VCOPropertyInfo::Kind::Value || !s->value.isArray()) return out;
    for (const auto& e : s->value.elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

AceObjectPtr AceObject::objectProperty(std::string_view name) const {
    const Slot* s = slot(name);
    return s && s->kind == VCOPropertyInfo::Kind::Object ? s->object : nullptr;
}

std::vector<AceObjectPtr> AceObject::objectsProperty(std::string_view name) const {
    const Slot* s = slot(name);
    return s && s->kind == VCOPropertyInfo::Kind::Objects ? s->objects : std::vector<AceObjectPtr>{};
}

void AceObject::setStringProperty(std::string_view name, std::optional<std::string> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = plist::Value(std::move(*value));
}

void AceObject::setIntegerProperty(std::string_view name, std::optional<int64_t> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = plist::Value(*value);
}

void AceObject::setUnsignedProperty(std::string_view name, std::optional<uint64_t> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = plist::Value(*value);
}

void AceObject::setRealProperty(std::string_view name, std::optional<double> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = plist::Value(*value);
}

void AceObject::setBoolProperty(std::string_view name, bool value) { slotForWrite(name).value = plist::Value(value); }

void AceObject::setDataProperty(std::string_view name, std::optional<Bytes> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = plist::Value::data(std::move(*value));
}

void AceObject::setAnyProperty(std::string_view name, std::optional<plist::Value> value) {
    if (!value) return removeProperty(name);
    slotForWrite(name).value = std::move(*value);
}

void AceObject::setStringsProperty(std::string_view name, const std::vector<std::string>& value) {
    plist::Array a;
    for (const auto& s : value) a.append(plist::Value(s));
    slotForWrite(name).value = std::move(a);
}

void AceObject::setObjectProperty(std::string_view name, AceObjectPtr value) {
    if (!value) return removeProperty(name);
    Slot& s = slotForWrite(name);
    s.kind = VCOPropertyInfo::Kind::Object;
    s.object = std::move(value);
}

void AceObject::setObjectsProperty(std::string_view name, std::vector<AceObjectPtr> value) {
    std::erase(value, nullptr);
    Slot& s = slotForWrite(name);
    s.kind = VCOPropertyInfo::Kind::Objects;
    s.objects = std::move(value);
}

// ---- domain-object updates ------------------------------------------------------------------------------

// Nested objects are copied, so that the update and this object never share one.
AceObject::Slot AceObject::cloneSlot(const Slot& s) {
    Slot c = s;
    if (c.object) c.object = c.object->copy();
    for (auto& o : c.objects) o = o->copy();
    std::erase(c.objects, nullptr);
    return c;
}

void AceObject::updateUsingSet(const AceObject* set, const AceObject* add, const AceObject* remove) {
    // An object updated with itself reads from a copy, so the loops below never walk what they change.
    AceObjectPtr self;
    if (set == this || add == this || remove == this) {
        self = copy();
        if (!self) return;
        if (set == this) set = self.get();
        if (add == this) add = self.get();
        if (remove == this) remove = self.get();
    }
    if (set) {
        for (const auto& s : set->slots_) {
            if (Slot* mine = slot(s.name)) *mine = cloneSlot(s);
            else slots_.push_back(cloneSlot(s));
        }
    }
    if (add) {
        for (const auto& s : add->slots_) {
            Slot* mine = slot(s.name);
            if (mine && mine->kind == VCOPropertyInfo::Kind::Objects && s.kind == VCOPropertyInfo::Kind::Objects) {
                for (const auto& o : s.objects) mine->objects.push_back(o->copy());
            } else if (mine && mine->kind == VCOPropertyInfo::Kind::Value && mine->value.isArray() &&
                       s.kind == VCOPropertyInfo::Kind::Value && s.value.isArray()) {
                plist::Array merged(mine->value);
                for (const auto& e : s.value.elements()) merged.append(e);
                mine->value = std::move(merged);
            } else if (mine) {
                *mine = cloneSlot(s);
            } else {
                slots_.push_back(cloneSlot(s));
            }
        }
    }
    if (remove) {
        for (const auto& s : remove->slots_) {
            Slot* mine = slot(s.name);
            if (!mine) continue;
            const plist::Value gone = remove->slotValue(s);
            const plist::Value have = slotValue(*mine);
            if (gone.isArray() && have.isArray()) {
                auto removed = [&](const plist::Value& e) {
                    const auto g = gone.elements();
                    return std::find(g.begin(), g.end(), e) != g.end();
                };
                if (mine->kind == VCOPropertyInfo::Kind::Objects)
                    std::erase_if(mine->objects, [&](const AceObjectPtr& o) { return removed(o->dictionary()); });
                else {
                    plist::Array kept;
                    for (const auto& e : have.elements())
                        if (!removed(e)) kept.append(e);
                    mine->value = std::move(kept);
                }
            } else {
                removeProperty(s.name);
            }
        }
    }
}

// ---- send completions ------------------------------------------------------------------------------------

void AceObject::afAddSendCompletion(VCOSendCompletion completion) {
    if (!completion) return;
    std::lock_guard lock(completionsMutex_);
    completions_.push_back(std::move(completion));
}

void AceObject::afDispatchSendCompletionsWithResult(int64_t result, const std::optional<Error>& error) {
    std::vector<VCOSendCompletion> due;
    {
        std::lock_guard lock(completionsMutex_);
        due.swap(completions_);
    }
    // Outside the lock: a completion may add another one, which then waits for the next dispatch.
    for (auto& c : due) c(result, error);
}

// ---- associations --------------------------------------------------------------------------------------------

void AceObject::setAssociatedObject(const std::string& key, std::shared_ptr<Object> value) {
    std::erase_if(associations_, [&](const auto& a) { return a.first == key; });
    if (value) associations_.emplace_back(key, std::move(value));
}

std::shared_ptr<Object> AceObject::associatedObject(const std::string& key) const {
    for (const auto& [k, v] : associations_)
        if (k == key) return v;
    return nullptr;
}

}  // namespace kestros::vco
