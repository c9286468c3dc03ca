#pragma once

// A stable identity of an element that outlives its proxy: the same application, label, traits,
// size and attributes give the same key wherever the element sits on the screen, so that a label
// the wearer gave it finds it again. For the home-screen shell the element's identifier joins as
// a seventh part, and shell keys match on label and identifier alone (its icons move and change
// traits).
//
// The equality is looser than the key's hash (two shell identities can be equal with different
// keys), so identities are never keys of a hashed container: compare with isEqual, one by one.

#include <cstdint>
#include <memory>
#include <string>

namespace spokeltouch {

class SPTElement;
class SPTElementUniqueIdentification;
using SPTElementUniqueIdentificationPtr = std::shared_ptr<SPTElementUniqueIdentification>;

// The bundle identifier of the home-screen shell, whose keys carry a seventh part.
inline constexpr const char* kSPTLeapdeckBundleIdentifier = "com.quillon.leapdeck";

class SPTElementUniqueIdentification {
public:
    // What the key is made of, as read from the element.
    struct KeyParts {
        std::string bundleIdentifier;  // of the element's application
        std::string label;             // the remote label (2001); "|" is removed
        uint64_t traits = 0;           // selected and inactive are removed
        std::string attribute2041;
        float width = 0;               // the frame's size
        float height = 0;
        std::string attribute2031;
        std::string identifier;        // 5017; joins only for the shell, when not empty
    };

    // None for none.
    static SPTElementUniqueIdentificationPtr identificationFromElement(const std::shared_ptr<SPTElement>& element);
    static SPTElementUniqueIdentificationPtr identificationFromKey(std::string key);
    // "bundle|label|traits|2041|{w, h}|2031" (and "|identifier" for the shell).
    static std::string keyFromParts(const KeyParts& parts);

    explicit SPTElementUniqueIdentification(std::string key = {}) : hashKey_(std::move(key)) {}

    const std::string& hashKey() const { return hashKey_; }
    void setHashKey(std::string key) { hashKey_ = std::move(key); }
    SPTElementUniqueIdentificationPtr copy() const;

    // Equal keys; else, when this key names the shell, equal labels and (when both have seven
    // parts) equal identifiers. Not symmetric by design of the shell rule: callers ask it of the
    // stored identity with the wanted one as the argument, the same way everywhere.
    bool isEqual(const SPTElementUniqueIdentification& other) const;
    bool isEqual(const SPTElementUniqueIdentificationPtr& other) const { return other && isEqual(*other); }
    size_t hash() const;
    // "<SPTElementUniqueIdentification: 0x...>: key"
    std::string description() const;

private:
    std::string hashKey_;
};

}  // namespace spokeltouch
