#pragma once

// The NFC client library as applications load it at run time: a loadable library at a fixed path
// under the device root whose classes a program looks up by name. Each class is one exported
// symbol of that name, a table of the class's operations; a program that links none of the
// client's code reaches it through these tables only. The library takes the platform code
// (queues, connections, values, log) from the program that loads it (exported symbols).
//
//   void* library = dlopen(root::path(kNFClientLibraryPath), RTLD_NOW | RTLD_LOCAL);
//   auto* manager = static_cast<const NFHardwareManagerClass*>(dlsym(library, kNFHardwareManagerClassName));
//   auto controller = manager->startContactlessPaymentSession(*manager->sharedHardwareManager(), completion);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/NFClient.h"

namespace kestros::nfc {

// Under the device root.
inline constexpr const char* kNFClientLibraryPath = "/System/Library/PrivateFrameworks/NearField.framework/NearField";

inline constexpr const char* kNFHardwareManagerClassName = "NFHardwareManager";
inline constexpr const char* kNFContactlessPaymentSessionClassName = "NFContactlessPaymentSession";
inline constexpr const char* kNFSessionControllerClassName = "NFSessionController";
inline constexpr const char* kNFAppletClassName = "NFApplet";
inline constexpr const char* kNFRemoteAdminManagerClassName = "NFRemoteAdminManager";

struct NFHardwareManagerClass {
    std::shared_ptr<NFHardwareManager> (*sharedHardwareManager)();
    std::shared_ptr<NFSessionController> (*startContactlessPaymentSession)(NFHardwareManager& manager,
                                                                           NFHardwareManager::SessionCompletion completion);
    std::optional<std::string> (*embeddedSecureElementSerialNumber)(NFHardwareManager& manager);
};

struct NFContactlessPaymentSessionClass {
    void (*setDelegate)(NFContactlessPaymentSession& session, std::weak_ptr<NFContactlessPaymentSessionDelegate> delegate);
    bool (*setActivePaymentApplet)(NFContactlessPaymentSession& session, const std::shared_ptr<NFApplet>& applet,
                                   bool makeDefault, const std::optional<std::vector<uint8_t>>& authorization);
    bool (*startCardEmulation)(NFContactlessPaymentSession& session,
                               const std::optional<std::vector<uint8_t>>& authorization);
    void (*endSession)(NFContactlessPaymentSession& session);
};

struct NFSessionControllerClass {
    void (*endSession)(NFSessionController& controller);
};

struct NFAppletClass {
    std::shared_ptr<NFApplet> (*appletWithDictionary)(const plist::Value& dictionary);
    std::string (*identifier)(const NFApplet& applet);
};

struct NFRemoteAdminManagerClass {
    std::optional<plist::Value> (*registrationInfo)();
};

}  // namespace kestros::nfc
