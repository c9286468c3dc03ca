// ACE objects as they arrive: an object item's bytes from the server, or a dictionary form
// (a property list) from a client or a service. Whatever is made writes a form that reads back
// as the same form, and a client's task command is only ever a task class.
#include <span>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"

using namespace kestros;
using namespace kestros::vco;

namespace {

// Compared by their encoding: a real that is not a number never equals itself as a value.
bool sameForm(const plist::Value& a, const plist::Value& b) {
    auto x = plist::encodeBinary(a);
    auto y = plist::encodeBinary(b);
    return x && y && *x == *y;
}

void checkStable(const AceObjectPtr& object) {
    plist::Value form = object->dictionary();
    auto again = AceObject::newAceObjectWithDictionary(form);
    if (!again) fuzz::fail("a written form does not read back", again.error().description());
    if (!sameForm((*again)->dictionary(), form)) fuzz::fail("a written form reads back differently", form.description());
    (void)object->serializedAceData();
    (void)object->description();
    (void)AceObject::aceObjectWithGenericCommand(*object);
    auto copy = object->copy();
    if (!copy || !sameForm(copy->dictionary(), form)) fuzz::fail("a copy differs", form.description());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    std::span<const uint8_t> in(data, size);

    if (auto object = AceObject::aceObjectWithSerializedAceData(in)) checkStable(*object);

    auto value = plist::decode(in);
    if (!value) return 0;
    if (auto object = AceObject::newAceObjectWithDictionary(*value)) {
        checkStable(*object);
        // An update with the object itself in every part must not break it.
        auto target = (*object)->copy();
        target->updateUsingSet(object->get(), object->get(), object->get());
        checkStable(target);
        target->updateUsingSet(target.get(), target.get(), nullptr);
        checkStable(target);
    }
    if (auto task = VCOClientBoundCommandWithDictionary(*value)) {
        if (!(*task)->classInfo().has(kVCOTask)) fuzz::fail("a client made a non-task class", (*task)->className());
        checkStable(*task);
    }
    (void)VCODomainObject::initWithDictionary(*value);
    (void)VCOGenericCommand::initWithDictionary(*value);
    return 0;
}
