#pragma once

// The passcode prompt service: an entitled process asks the shell to show a passcode prompt as an
// alert and hears once how it ended. Every entry is checked by the device lock manager (counted,
// refused while blocked), and the reply never carries the passcode. Each accepted connection has
// its handler (WLXUIPasscodePromptConnectionHandler.h).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"

namespace whirlex {

class WLXUIPasscodePromptConnectionHandler;

class WLXUIPasscodePromptConnectionHandlerDelegate {
public:
    virtual ~WLXUIPasscodePromptConnectionHandlerDelegate() = default;
    virtual void passcodePromptConnectionHandlerLostConnection(WLXUIPasscodePromptConnectionHandler* handler) = 0;
};

class WLXUIPasscodePromptServer : public WLXSharedComponent<WLXUIPasscodePromptServer>,
                                  public kestros::qpc::ListenerDelegate,
                                  public WLXUIPasscodePromptConnectionHandlerDelegate,
                                  public std::enable_shared_from_this<WLXUIPasscodePromptServer> {
public:
    static constexpr const char* kComponentName = "WLXUIPasscodePromptServer";
    ~WLXUIPasscodePromptServer() override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void passcodePromptConnectionHandlerLostConnection(WLXUIPasscodePromptConnectionHandler* handler) override;
    std::vector<std::shared_ptr<WLXUIPasscodePromptConnectionHandler>> connections() const;

private:
    friend class WLXSharedComponent<WLXUIPasscodePromptServer>;
    WLXUIPasscodePromptServer() = default;
    void didCreate();

    std::vector<std::shared_ptr<WLXUIPasscodePromptConnectionHandler>> connections_;
    kestros::qpc::ObjectListener::Ptr listener_;
    kestros::dispatch::QueuePtr modifyingConnectionsQueue_;
};

}  // namespace whirlex
