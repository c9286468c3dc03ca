#pragma once

// The typed ACE classes, one per row of VCOClassTable.def. Each class has
//   create()                      a new empty object of the class
//   initWithDictionary(d, ctx)    an object read from a dictionary form: of the class, of a table
//                                 subclass the dictionary names, or (for a class outside the table)
//                                 of the class itself keeping the dictionary's class and group
//   staticClassInfo()             its row
// and a getter and setter per property: plain ones as optional values (Bool and Strings read
// absent as false and empty), objects as shared pointers of the declared class (a member template
// so a caller may ask for a subclass), lists of objects as vectors.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/vco/AceObject.h"
#include "kestros/vco/VCOConstants.h"

namespace kestros::vco {

// ---- forward declarations, so that any row may name any class ------------------------------------
#define P(...)
#define O(...)
#define A(...)
#define X(...)
#define VCO_CLASS(Name, ...) class Name;
#include "kestros/vco/VCOClassTable.def"
#undef VCO_CLASS

// ---- the classes ------------------------------------------------------------------------------------------
#define VCO_PROPERTY_String(name, Setter)                                                         \
    std::optional<std::string> name() const { return stringProperty(#name); }                     \
    void set##Setter(std::optional<std::string> v) { setStringProperty(#name, std::move(v)); }
#define VCO_PROPERTY_Int(name, Setter)                                          \
    std::optional<int64_t> name() const { return integerProperty(#name); }      \
    void set##Setter(std::optional<int64_t> v) { setIntegerProperty(#name, v); }
#define VCO_PROPERTY_UInt(name, Setter)                                          \
    std::optional<uint64_t> name() const { return unsignedProperty(#name); }     \
    void set##Setter(std::optional<uint64_t> v) { setUnsignedProperty(#name, v); }
#define VCO_PROPERTY_Double(name, Setter)                                    \
    std::optional<double> name() const { return realProperty(#name); }       \
    void set##Setter(std::optional<double> v) { setRealProperty(#name, v); }
#define VCO_PROPERTY_Bool(name, Setter)                        \
    bool name() const { return boolProperty(#name); }          \
    void set##Setter(bool v) { setBoolProperty(#name, v); }
#define VCO_PROPERTY_Data(name, Setter)                                                 \
    std::optional<Bytes> name() const { return dataProperty(#name); }                   \
    void set##Setter(std::optional<Bytes> v) { setDataProperty(#name, std::move(v)); }
#define VCO_PROPERTY_Any(name, Setter)                                                        \
    std::optional<plist::Value> name() const { return anyProperty(#name); }                   \
    void set##Setter(std::optional<plist::Value> v) { setAnyProperty(#name, std::move(v)); }
#define VCO_PROPERTY_Strings(name, Setter)                                           \
    std::vector<std::string> name() const { return stringsProperty(#name); }         \
    void set##Setter(const std::vector<std::string>& v) { setStringsProperty(#name, v); }

#undef P
#undef O
#undef A
#undef X
#define P(Kind, name, Setter) VCO_PROPERTY_##Kind(name, Setter)
#define O(Type, name, Setter)                                                             \
    template <class T = Type>                                                             \
    std::shared_ptr<T> name() const {                                                     \
        return typedObjectProperty<T>(#name);                                             \
    }                                                                                     \
    void set##Setter(AceObjectPtr v) { setObjectProperty(#name, std::move(v)); }
#define A(Type, name, Setter)                                                             \
    template <class T = Type>                                                             \
    std::vector<std::shared_ptr<T>> name() const {                                        \
        return typedObjectsProperty<T>(#name);                                            \
    }                                                                                     \
    template <class T>                                                                    \
    void set##Setter(const std::vector<std::shared_ptr<T>>& v) {                          \
        setTypedObjectsProperty(#name, v);                                                \
    }
#define X(...) __VA_ARGS__
#define VCO_CLASS(Name, Base, Group, Flags, ...)                                                       \
    class Name : public Base {                                                                         \
    public:                                                                                            \
        Name();                                                                                        \
        static const VCOClassInfo& staticClassInfo();                                                  \
        static std::shared_ptr<Name> create() { return std::make_shared<Name>(); }                    \
        static Result<std::shared_ptr<Name>> initWithDictionary(const plist::Value& dictionary,       \
                                                                const AceObjectContext* context = nullptr) { \
            auto made = detail::initWithDictionary(staticClassInfo(), dictionary, context);             \
            if (!made) return made.error();                                                            \
            return std::static_pointer_cast<Name>(*made);                                             \
        }                                                                                              \
        __VA_ARGS__                                                                                    \
    };                                                                                                 \
    inline constexpr const char* Name##ClassIdentifier = &(#Name)[3];
#include "kestros/vco/VCOClassTable.def"
#undef VCO_CLASS
#undef P
#undef O
#undef A
#undef X
#undef VCO_PROPERTY_String
#undef VCO_PROPERTY_Int
#undef VCO_PROPERTY_UInt
#undef VCO_PROPERTY_Double
#undef VCO_PROPERTY_Bool
#undef VCO_PROPERTY_Data
#undef VCO_PROPERTY_Any
#undef VCO_PROPERTY_Strings

// A restrictions command whose content is computed at the last moment: the session invokes the
// thunk right before it writes the command, once. It travels as a plain restrictions command.
class VCOSetRestrictionsThunk : public VCOSetRestrictions {
public:
    using Thunk = std::function<void(VCOSetRestrictionsThunk&)>;
    explicit VCOSetRestrictionsThunk(Thunk thunk) : thunk_(std::move(thunk)) {}
    static std::shared_ptr<VCOSetRestrictionsThunk> create(Thunk thunk) {
        return std::make_shared<VCOSetRestrictionsThunk>(std::move(thunk));
    }
    void vldInvokeThunk() override;

private:
    Thunk thunk_;
};

// The object cast to a class, or nullptr.
template <class T>
std::shared_ptr<T> VCOCast(const AceObjectPtr& object) {
    return std::dynamic_pointer_cast<T>(object);
}

}  // namespace kestros::vco
