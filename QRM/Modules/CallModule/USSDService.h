#pragma once
// What a short dialled string that is not a plain number means: the display codes, the in-call
// supplementary-service commands ("0"-"5", "1X", "2X") handed to the delegate, or a USSD
// procedure for the network; and the client events of one USSD session. Runs on its caller's
// queue (the controller's). USSD texts can carry PINs and the IMEI: logged by length only.
#include <cstdint>
#include <memory>
#include <string>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"

class USSDService : public std::enable_shared_from_this<USSDService> {
public:
    class MyDelegateBase {
    public:
        virtual ~MyDelegateBase() = default;
        virtual void mergeCalls() = 0;
        virtual void endHeldCalls() = 0;
        virtual void endActiveAnswerOther() = 0;
        virtual void endCallWithId(uint32_t callId) = 0;
        virtual void holdActiveAnswerOther() = 0;
        virtual void makeCallWithIdPrivate(uint32_t callId) = 0;
        virtual void explicitCallTransfer() = 0;
        virtual void activateCCBS(uint32_t callId) = 0;
        virtual void sendUSSDProcedure(const std::string& text) = 0;
        // The device's IMEI; empty when the subscriber service has none.
        virtual std::string copyIMEI() = 0;
    };

    static std::shared_ptr<USSDService> create(const CallInfo& info, bool callsInProgress,
                                               std::shared_ptr<MyDelegateBase> delegate);

    bool handleUSSDString();
    void handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding encoding, bool success);
    void handleUSSDReply(const std::string& text, bool sessionEnded, bool success);
    std::string getUSSDString() const;
    USSDEncoding getUSSDStringEncoding() const;
    bool isUSSDResponseRequested() const;
    void terminateSession();
    void resetState();

    static bool isCallControlString(const std::string& s);
    static bool isCarrierDialString(const std::string& s);
    bool isUSSDProcedure(const std::string& s) const;

private:
    USSDService(std::string text, bool callsInProgress, std::shared_ptr<MyDelegateBase> delegate);
    void sendToNetwork();
    void showIMEI();
    bool showRFExposureMessage();
    void endUssdSession(bool success);
    void beginSessionIfNeeded();
    void dispatchCallControl(const std::string& s);
    bool isUSSDException(const std::string& s) const;

    std::string ussdString_;
    bool callsInProgress_;
    std::string sessionText_;
    USSDEncoding encoding_ = USSDEncoding::UTF8;
    bool responseRequested_ = false;
    bool sessionPresent_ = false;
    std::shared_ptr<MyDelegateBase> delegate_;
    std::shared_ptr<CallNotificationsHandler> notifier_;
};
