#pragma once

// ACE objects: what the assistant daemon, its server and its clients exchange. An object is a
// class (its encoded class name and group identifier), an `aceId`, an optional `refId` naming the
// object it answers, and properties. Its dictionary form, the one that travels as a binary
// property list inside an ACE object item, is
//
//   { "class": <encoded class name>, "group": <group identifier>,
//     "aceId": <string>, "refId": <string>, "properties": { <name>: <value>, ... } }
//
// with "aceId", "refId" and "properties" present only when set. A property that holds an ACE
// object holds its dictionary form; a list of objects a list of them.
//
// The classes the system knows are one fixed table (VCOClassTable.def); every typed class of
// VCOClasses.h comes from it. A dictionary of a class outside the table becomes a generic object
// that keeps its class and group, so that what a newer server sends still passes through. Nothing
// ever makes an instance of a class named by outside input except through that table.
//
// An object is used by one queue at a time, except its send completions, which the connection
// queue dispatches while others may still add to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace kestros::vco {

using Bytes = std::vector<uint8_t>;

class AceObject;
using AceObjectPtr = std::shared_ptr<AceObject>;

// Keys of the dictionary form.
inline constexpr const char* AceObjectClassPListKey = "class";
inline constexpr const char* AceObjectGroupPListKey = "group";
inline constexpr const char* AceObjectAceIdPListKey = "aceId";
inline constexpr const char* AceObjectRefIdPListKey = "refId";
inline constexpr const char* AceObjectPropertiesPListKey = "properties";

inline constexpr const char* VCOAceObjectErrorDomain = "VCOAceObjectErrorDomain";
enum VCOAceObjectError : int64_t {
    kVCOMalformedObject = 1,      // not an object's dictionary form
    kVCOUnknownClass = 2,         // a class the table does not hold where only known ones may be made
    kVCODisallowedClass = 3,      // a known class that may not be made from this input
    kVCOObjectTooDeep = 4,        // objects nested deeper than kVCOMaxObjectDepth
    kVCOSerializationFailed = 5,  // the object does not encode (too large, too deep)
};

// Objects inside objects; deeper input is refused so a crafted dictionary cannot exhaust the stack.
inline constexpr int kVCOMaxObjectDepth = 24;

// Role bits of a class in the table.
enum VCOClassFlag : uint32_t {
    kVCOClientBound = 1u << 0,   // sent to the device side (server commands, domain commands)
    kVCOServerBound = 1u << 1,   // sent to the server
    kVCOSessionReply = 1u << 2,  // part of the server's session protocol; only the session takes it
    kVCOTask = 1u << 3,          // a domain command a client may name in a task command dictionary
    kVCONoBuffering = 1u << 4,   // not kept for replay once the session is active
    kVCOGeneric = 1u << 5,       // keeps whatever class and group its dictionary names
};

struct VCOClassInfo;

struct VCOPropertyInfo {
    enum class Kind : uint8_t { Value, Object, Objects };
    const char* name;
    Kind kind;
    // The class a nested dictionary of an unknown class becomes (objects only); a generic command
    // where this is the plain object class.
    const VCOClassInfo* (*elementClass)();
};

struct VCOClassInfo {
    const char* name;            // "VCOStartRequest"
    const char* encodedClassName;  // "StartRequest": the name without the "VCO" prefix
    const char* groupIdentifier;
    uint32_t flags;
    const VCOClassInfo* base;  // nullptr for the root
    std::span<const VCOPropertyInfo> properties;
    AceObjectPtr (*make)();

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    bool isKindOf(const VCOClassInfo& other) const;
    const VCOPropertyInfo* property(std::string_view name) const;
};

// The table's classes, looked up by group and encoded class name, or by class name.
const VCOClassInfo* VCOClassInfoForEncodedClass(std::string_view group, std::string_view encodedClassName);
const VCOClassInfo* VCOClassInfoNamed(std::string_view name);
std::span<const VCOClassInfo* const> VCOAllClassInfos();

// What may be made while reading a dictionary. Nested objects obey the same rule except that
// kClientTasks admits any class but session replies below the top.
struct AceObjectContext {
    enum class Policy : uint8_t {
        Any,          // every table class; other classes become generic objects
        KnownOnly,    // table classes except session replies; others are an error
        ClientTasks,  // only classes a client may name (kVCOTask)
    };
    Policy policy = Policy::Any;
};

// Results of sending an object: written to the server, not sent (connection closed, daemon busy),
// failed with an error (could not be serialised or compressed).
enum VCOSendCompletionResult : int64_t {
    kVCOSendCompletionSent = 1,
    kVCOSendCompletionNotSent = 2,
    kVCOSendCompletionFailed = 3,
};
using VCOSendCompletion = std::function<void(int64_t result, const std::optional<Error>& error)>;

// Events the speech commands report when they go on the wire; the daemon routes them to its
// diagnostics. One handler per process; nullptr switches them off.
enum class AceDiagnosticsEvent { VoiceSendStart, VoiceSendEnd };
void setAceDiagnosticsHandler(std::function<void(AceDiagnosticsEvent)> handler);

class AceObject : public Object {
public:
    AceObject();
    ~AceObject() override;
    AceObject(const AceObject&) = delete;
    AceObject& operator=(const AceObject&) = delete;

    static const VCOClassInfo& staticClassInfo();
    const VCOClassInfo& classInfo() const { return *info_; }

    const std::string& encodedClassName() const { return encodedClassName_; }
    const std::string& groupIdentifier() const { return groupIdentifier_; }
    const std::optional<std::string>& aceId() const { return aceId_; }
    void setAceId(std::optional<std::string> aceId) { aceId_ = std::move(aceId); }
    const std::optional<std::string>& refId() const { return refId_; }
    void setRefId(std::optional<std::string> refId) { refId_ = std::move(refId); }

    bool isClientBound() const { return info_->has(kVCOClientBound); }
    bool isServerBound() const { return info_->has(kVCOServerBound); }
    bool isCommand() const;

    // ---- dictionary form -------------------------------------------------------------------
    plist::Value dictionary() const;
    // An object of the class the dictionary names (a generic one for a class outside the table).
    static Result<AceObjectPtr> newAceObjectWithDictionary(const plist::Value& dictionary,
                                                           const AceObjectContext* context = nullptr);
    // The object a service's generic reply stands for, as an instance of its table class. A class
    // outside the table, or a session reply, is an error.
    static Result<AceObjectPtr> aceObjectWithGenericCommand(const AceObject& command,
                                                            const AceObjectContext* context = nullptr);
    static Result<AceObjectPtr> newAceObjectWithGenericCommand(const AceObject& command,
                                                               const AceObjectContext* context = nullptr) {
        return aceObjectWithGenericCommand(command, context);
    }
    // The ACE object item of the object (item header and binary property list), as it goes into
    // the compressor.
    Result<Bytes> serializedAceData() const;
    // The object of one ACE object item (what serializedAceData gives).
    static Result<AceObjectPtr> aceObjectWithSerializedAceData(std::span<const uint8_t> data,
                                                               const AceObjectContext* context = nullptr);
    // A deep copy through the dictionary form (send completions and associations are not copied);
    // nullptr for an object built nested deeper than kVCOMaxObjectDepth.
    AceObjectPtr copy() const;

    // Applies a domain-object update: every property of set replaces this object's; a list of add
    // is appended to this object's list (other values replace); a list of remove takes the equal
    // elements out of this object's list, and any other property of remove removes this object's.
    void updateUsingSet(const AceObject* set, const AceObject* add, const AceObject* remove);

    // ---- properties by name ------------------------------------------------------------------
    bool hasProperty(std::string_view name) const;
    void removeProperty(std::string_view name);
    std::vector<std::string> propertyNames() const;
    // The property as a property-list value (objects in their dictionary form); null when absent.
    plist::Value propertyValue(std::string_view name) const;
    // Sets a plain value; for a property the table declares as objects the value is read as their
    // dictionary forms (an error when it does not hold them).
    Status setPropertyValue(std::string_view name, plist::Value value);

    std::optional<std::string> stringProperty(std::string_view name) const;
    std::optional<int64_t> integerProperty(std::string_view name) const;
    std::optional<uint64_t> unsignedProperty(std::string_view name) const;
    std::optional<double> realProperty(std::string_view name) const;
    bool boolProperty(std::string_view name) const;
    std::optional<Bytes> dataProperty(std::string_view name) const;
    std::optional<plist::Value> anyProperty(std::string_view name) const;
    std::vector<std::string> stringsProperty(std::string_view name) const;
    AceObjectPtr objectProperty(std::string_view name) const;
    std::vector<AceObjectPtr> objectsProperty(std::string_view name) const;

    void setStringProperty(std::string_view name, std::optional<std::string> value);
    void setIntegerProperty(std::string_view name, std::optional<int64_t> value);
    void setUnsignedProperty(std::string_view name, std::optional<uint64_t> value);
    void setRealProperty(std::string_view name, std::optional<double> value);
    void setBoolProperty(std::string_view name, bool value);
    void setDataProperty(std::string_view name, std::optional<Bytes> value);
    void setAnyProperty(std::string_view name, std::optional<plist::Value> value);
    void setStringsProperty(std::string_view name, const std::vector<std::string>& value);
    void setObjectProperty(std::string_view name, AceObjectPtr value);
    void setObjectsProperty(std::string_view name, std::vector<AceObjectPtr> value);

    template <class T>
    std::shared_ptr<T> typedObjectProperty(std::string_view name) const {
        return std::dynamic_pointer_cast<T>(objectProperty(name));
    }
    // Elements of another class are left out.
    template <class T>
    std::vector<std::shared_ptr<T>> typedObjectsProperty(std::string_view name) const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : objectsProperty(name))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    template <class T>
    void setTypedObjectsProperty(std::string_view name, const std::vector<std::shared_ptr<T>>& value) {
        setObjectsProperty(name, std::vector<AceObjectPtr>(value.begin(), value.end()));
    }

    // ---- send completions --------------------------------------------------------------------
    void afAddSendCompletion(VCOSendCompletion completion);
    // Every command supports them; plain objects (anchors, domain objects) do not.
    bool afSupportsSendCompletions() const { return isCommand(); }
    // Calls every completion added so far once and forgets them.
    void afDispatchSendCompletionsWithResult(int64_t result, const std::optional<Error>& error);

    // ---- hooks the session runs ----------------------------------------------------------------
    // Whether the session keeps the object for replay after a connection failure once active.
    virtual bool afBufferingAllowedDuringActiveSession() const { return !info_->has(kVCONoBuffering); }
    // Called when the object has been handed to the connection.
    virtual void afLogDiagnostics() {}
    // Called right before the object is written; an object may fill itself in here.
    virtual void vldInvokeThunk() {}

    // ---- associations (state a caller keeps with an object, never serialised) -----------------
    void setAssociatedObject(const std::string& key, std::shared_ptr<Object> value);
    std::shared_ptr<Object> associatedObject(const std::string& key) const;

    std::string className() const override { return info_->name; }
    // Class, identifiers and property names; never property values, which may carry user data.
    std::string description() const override;

protected:
    // The class fields of a table class; the generated classes call it from their constructors.
    void adoptClass(const VCOClassInfo& info);
    static void emitDiagnostics(AceDiagnosticsEvent event);

private:
    struct Slot {
        std::string name;
        plist::Value value;                 // a plain property
        AceObjectPtr object;                // an object property
        std::vector<AceObjectPtr> objects;  // a list-of-objects property
        VCOPropertyInfo::Kind kind = VCOPropertyInfo::Kind::Value;
    };
    friend struct AceObjectReader;

    Slot* slot(std::string_view name);
    const Slot* slot(std::string_view name) const;
    Slot& slotForWrite(std::string_view name);
    plist::Value slotValue(const Slot& s) const;
    static Slot cloneSlot(const Slot& s);

    const VCOClassInfo* info_;
    std::string encodedClassName_;
    std::string groupIdentifier_;
    std::optional<std::string> aceId_;
    std::optional<std::string> refId_;
    std::vector<Slot> slots_;
    std::vector<std::pair<std::string, std::shared_ptr<Object>>> associations_;

    std::mutex completionsMutex_;
    std::vector<VCOSendCompletion> completions_;
};

// The object a client's task command dictionary names: an instance of the class "VCO" followed
// by the dictionary's class value, made from the dictionary. Only the table's client-bound
// domain commands (kVCOTask) qualify, and the dictionary's group must be that class's; anything
// else is a clear error, so a client can never have the daemon make a session reply or any other
// class it chooses.
Result<AceObjectPtr> VCOClientBoundCommandWithDictionary(const plist::Value& dictionary);

namespace detail {
// The shared body of every table class's initWithDictionary: an instance of `target` (or of a
// table subclass of it that the dictionary names).
Result<AceObjectPtr> initWithDictionary(const VCOClassInfo& target, const plist::Value& dictionary,
                                        const AceObjectContext* context);
}  // namespace detail

}  // namespace kestros::vco
