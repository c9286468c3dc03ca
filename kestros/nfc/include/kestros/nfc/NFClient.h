#pragma once
// The NFC client library: how an application reaches the NFC daemon's hardware manager
// ("com.quillon.tapnard.hwmanager", entitlement of the same name) to open a contactless payment
// session, make an applet of the embedded secure element the active payment applet, start card
// emulation, and read the embedded secure element's serial number.
//
// Answers that the daemon gives as errors are turned into booleans here. The daemon has no
// "ended unexpectedly" callback: a session whose connection is interrupted (the daemon went away
// and forgot it) or invalidated is told so through its delegate. The daemon serves no remote
// administration, so that manager has no registration information to give.
//
// Completions and delegate calls run on the library's delivery queue, never on the connection's,
// so that they may call the session's blocking operations.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::nfc {

inline constexpr const char* kNFClientServiceName = "com.quillon.tapnard.hwmanager";
inline constexpr const char* kNFClientAppletClassName = "NFApplet";
inline constexpr const char* kNFClientSecureElementInfoClassName = "NFHardwareSecureElementInfo";
inline constexpr const char* kNFClientEmbeddedSecureElement = "embedded";
// The library's own errors (the daemon's come in its own domain).
inline constexpr const char* kNFClientErrorDomain = "nfc.client";
inline constexpr int64_t kNFClientErrorConnection = 1;
inline constexpr int64_t kNFClientErrorTimeout = 2;

// An applet of the secure element as a client names it: its AID as upper-case hexadecimal text.
class NFApplet : public plist::Archivable {
public:
    // From {"identifier": hexadecimal text}; none when the identifier is missing or not hex bytes.
    static std::shared_ptr<NFApplet> appletWithDictionary(const plist::Value& dictionary);
    const std::string& identifier() const { return identifier_; }

    std::string className() const override { return kNFClientAppletClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<NFApplet>> decode(plist::Unarchiver& coder);

private:
    std::string identifier_;
};

// What the daemon tells of a secure element, as far as clients read it.
class NFSecureElementInfo : public plist::Archivable {
public:
    const std::optional<std::string>& identifier() const { return identifier_; }
    const std::optional<std::string>& serialNumber() const { return serialNumber_; }

    std::string className() const override { return kNFClientSecureElementInfoClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<NFSecureElementInfo>> decode(plist::Unarchiver& coder);
    static std::shared_ptr<NFSecureElementInfo> make(std::optional<std::string> identifier,
                                                     std::optional<std::string> serialNumber);

private:
    std::optional<std::string> identifier_;
    std::optional<std::string> serialNumber_;
};

class NFContactlessPaymentSession;
class NFHardwareManager;

// All optional.
class NFContactlessPaymentSessionDelegate {
public:
    virtual ~NFContactlessPaymentSessionDelegate() = default;
    virtual void contactlessPaymentSessionDidDetectField(NFContactlessPaymentSession&, bool /*present*/) {}
    virtual void contactlessPaymentSessionDidSelectApplet(NFContactlessPaymentSession&, std::shared_ptr<NFApplet>) {}
    virtual void contactlessPaymentSessionDidEndUnexpectedly(NFContactlessPaymentSession&) {}
};

// A running contactless payment session. Its operations wait for the daemon's answer (bounded by
// the manager's time-out) and must not be called on the connection's queue.
class NFContactlessPaymentSession : public std::enable_shared_from_this<NFContactlessPaymentSession> {
public:
    NFContactlessPaymentSession(std::weak_ptr<NFHardwareManager> manager, uint64_t callback, uint64_t identifier);

    uint64_t identifier() const { return identifier_; }
    void setDelegate(std::weak_ptr<NFContactlessPaymentSessionDelegate> delegate);
    std::shared_ptr<NFContactlessPaymentSessionDelegate> delegate() const;

    // True when the daemon made it the active applet.
    bool setActivePaymentApplet(const std::shared_ptr<NFApplet>& applet, bool makeDefault,
                                const std::optional<std::vector<uint8_t>>& authorization);
    // True when card emulation runs.
    bool startCardEmulation(const std::optional<std::vector<uint8_t>>& authorization);
    void endSession();

private:
    std::weak_ptr<NFHardwareManager> manager_;
    uint64_t callback_;
    uint64_t identifier_;
    mutable std::mutex m_;
    std::weak_ptr<NFContactlessPaymentSessionDelegate> delegate_;
};

// What a session request hands back at once: it ends the session, started or not yet.
class NFSessionController {
public:
    NFSessionController(std::weak_ptr<NFHardwareManager> manager, uint64_t callback)
        : manager_(std::move(manager)), callback_(callback) {}
    void endSession();

private:
    std::weak_ptr<NFHardwareManager> manager_;
    uint64_t callback_;
};

class NFHardwareManager : public std::enable_shared_from_this<NFHardwareManager> {
public:
    using SessionCompletion = std::function<void(std::shared_ptr<NFContactlessPaymentSession>, std::optional<Error>)>;

    static std::shared_ptr<NFHardwareManager> sharedHardwareManager();
    NFHardwareManager();
    ~NFHardwareManager();

    // Asks for a contactless payment session; the completion runs once, with the session when it
    // has started or with the error that stopped it.
    std::shared_ptr<NFSessionController> startContactlessPaymentSession(SessionCompletion completion);
    // The secure elements the daemon describes (waits for the answer); none when it does not answer.
    std::optional<std::vector<std::shared_ptr<NFSecureElementInfo>>> secureElements();
    std::optional<std::string> embeddedSecureElementSerialNumber();

    // How long a blocking operation waits for the daemon (10 s unless set).
    void setTimeout(dispatch::Duration timeout);
    dispatch::Duration timeout() const;
    // Drops the connection and every session it knew, as in a fresh process.
    void resetForTests();

    struct State;

private:
    friend class NFContactlessPaymentSession;
    friend class NFSessionController;
    std::shared_ptr<State> state_;
};

// The remote-administration manager: the daemon offers no registration, so there is none to give.
class NFRemoteAdminManager {
public:
    static NFRemoteAdminManager& sharedRemoteAdminManager();
    std::optional<plist::Value> registrationInfo() const { return std::nullopt; }
};

}  // namespace kestros::nfc
