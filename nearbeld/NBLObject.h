#pragma once

// The values the daemon's objects exchange with their clients: texts, numbers, byte buffers,
// UUIDs, Bluetooth attribute UUIDs, arrays and dictionaries. A dictionary may hold keys that are
// not texts and values of classes the message format cannot carry (Other); the conversion to a
// message drops those, as it would drop any object of a foreign class.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nearbeld {

class Object {
public:
    enum class Kind { None, Int64, UInt64, Bool, Double, Text, Bytes, Uuid, AttributeUuid, Array, Dictionary, Other };

    Object() = default;
    static Object int64(int64_t v);
    static Object uint64(uint64_t v);
    static Object boolean(bool v);
    static Object real(double v);
    static Object text(std::string v);
    static Object bytes(std::vector<uint8_t> v);
    static Object uuid(const uint8_t bytes[16]);
    // The 2, 4 or 16 bytes of an attribute UUID.
    static Object attributeUuid(std::vector<uint8_t> v);
    static Object array(std::vector<Object> items);
    static Object dictionary(std::initializer_list<std::pair<std::string, Object>> entries);
    static Object dictionaryOf(std::vector<std::pair<Object, Object>> entries);
    // An object of a class that no message carries (a date, a peripheral).
    static Object other(std::string className);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }
    bool isNumber() const {
        return kind_ == Kind::Int64 || kind_ == Kind::UInt64 || kind_ == Kind::Bool || kind_ == Kind::Double;
    }
    int64_t int64Value() const;
    uint64_t uint64Value() const;
    bool boolValue() const { return int64Value() != 0; }
    // Texts only.
    const std::string& textValue() const { return text_; }
    // Bytes, UUIDs and attribute UUIDs.
    const std::vector<uint8_t>& bytesValue() const { return bytes_; }
    // Array elements.
    const std::vector<Object>& items() const { return items_; }
    // Dictionary entries in insertion order.
    size_t count() const { return kind_ == Kind::Dictionary ? items_.size() / 2 : items_.size(); }
    const Object& keyAt(size_t i) const { return items_[2 * i]; }
    const Object& valueAt(size_t i) const { return items_[2 * i + 1]; }
    // The value under a text key; nullptr when absent or not a dictionary.
    const Object* get(std::string_view key) const;
    std::optional<std::string> textFor(std::string_view key) const;
    // Boolean true or the number 1, as a connect or disconnect flag is written.
    bool isTrue() const;
    void set(std::string key, Object value);

    bool operator==(const Object& o) const;
    std::string description() const;

private:
    Kind kind_ = Kind::None;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    std::string text_;
    std::vector<uint8_t> bytes_;
    // Array elements, or dictionary keys and values one after the other.
    std::vector<Object> items_;
};

}  // namespace nearbeld
