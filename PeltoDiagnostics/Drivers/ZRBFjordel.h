#pragma once

// The near-field test driver: proves that the NFC controller and its embedded secure element
// work by opening a contactless payment session through the platform's NFC client library
// (loaded at run time), making the echo test applet the active payment applet and starting card
// emulation with it, within a time limit. It also reads the secure element's serial number and
// the remote-administration registration information, and passes the session's field and applet
// events on to its own delegate.
//
// The session's completion and events run on the library's delivery queue; a start blocks its
// caller until the completion ran or the limit passed. Each start waits on a signal of its own,
// and a completion that arrives after its start gave up changes nothing (a session it brings is
// ended).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/nfc/NFClient.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

// The echo test applet's identifier (D2 76 00 00 85 54 65 73 74 01 01 01).
inline constexpr const char* kZRBFjordelEchoAppletIdentifier = "D27600008554657374010101";

// All optional.
class ZRBFjordelDelegate {
public:
    virtual ~ZRBFjordelDelegate() = default;
    virtual void zrbFjordelDidDetectField() {}
    virtual void zrbFjordelDidEndUnexpectedly() {}
    virtual void zrbFjordelDidSelectEchoApplet() {}
};

class ZRBFjordel : public kestros::nfc::NFContactlessPaymentSessionDelegate,
                   public std::enable_shared_from_this<ZRBFjordel> {
public:
    static std::shared_ptr<ZRBFjordel> init();
    static std::shared_ptr<ZRBFjordel> initWithDelegate(std::weak_ptr<ZRBFjordelDelegate> delegate);
    ~ZRBFjordel() override;

    // YES when card emulation with the echo applet runs within `seconds`.
    bool startCardEmulationWithTimeout(double seconds);
    // Ends the session through its controller (nothing without a start).
    void stopCardEmulation();
    // The embedded secure element's serial number; none when the library gives nothing.
    std::optional<std::string> serialNumber();
    std::optional<kestros::plist::Value> serverRegistrationInfo();

    std::shared_ptr<ZRBFjordelDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZRBFjordelDelegate> delegate);
    std::shared_ptr<kestros::nfc::NFSessionController> sessionController() const;
    void setSessionController(std::shared_ptr<kestros::nfc::NFSessionController> controller);
    std::shared_ptr<kestros::nfc::NFContactlessPaymentSession> paymentSession() const;
    void setPaymentSession(std::shared_ptr<kestros::nfc::NFContactlessPaymentSession> session);

    // The payment session's events.
    void contactlessPaymentSessionDidDetectField(kestros::nfc::NFContactlessPaymentSession& session,
                                                 bool present) override;
    void contactlessPaymentSessionDidEndUnexpectedly(kestros::nfc::NFContactlessPaymentSession& session) override;
    void contactlessPaymentSessionDidSelectApplet(kestros::nfc::NFContactlessPaymentSession& session,
                                                  std::shared_ptr<kestros::nfc::NFApplet> applet) override;

    // Whether the client library could be loaded (once per process).
    static bool libraryLoaded();

private:
    ZRBFjordel() = default;

    mutable std::mutex m_;
    std::weak_ptr<ZRBFjordelDelegate> delegate_;
    std::shared_ptr<kestros::nfc::NFSessionController> sessionController_;
    std::shared_ptr<kestros::nfc::NFContactlessPaymentSession> paymentSession_;
};

}  // namespace diagnostics
