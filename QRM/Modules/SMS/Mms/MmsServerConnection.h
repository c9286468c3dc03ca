#pragma once
// One HTTP exchange with the MMS centre: post an encoded PDU or fetch one, driven synchronously
// on the calling thread's run loop in the private mode "MmsRunLoopMode", with a time-out policy
// that tolerates a slowly draining upload.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Source/Common/ConnectionAlivePolicy.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/runloop/RunLoop.h"

class MmsMessage;
class SettingsModel;
class MmsPduDecoder;
class MmsPduEncoder;

class MmsServerConnectionDelegate {
public:
    virtual ~MmsServerConnectionDelegate();
    virtual void connectionActivity(int64_t seconds) = 0;
    virtual void bytesSent(uint64_t count) = 0;
    virtual void bytesReceived(uint64_t count) = 0;
};

class MmsServerConnection {
public:
    static constexpr const char* kRunLoopMode = "MmsRunLoopMode";
    static constexpr int32_t kTimedOut = -101;
    static constexpr int32_t kNotStarted = -102;
    static constexpr int32_t kStreamError = -103;
    static constexpr int32_t kNoResponseHeader = -201;
    static constexpr int32_t kUnacceptedContentType = -202;
    static constexpr int32_t kTooLarge = -203;
    static constexpr int32_t kMinimumReceiveLimit = 2097152;
    // The radio model whose settings model knows the subscriber's own numbers.
    static constexpr uint32_t kOwnNumberRadioModel = 1u << 14;

    MmsServerConnection(std::shared_ptr<MmsServer> server, int64_t interval, int64_t maximum);
    ~MmsServerConnection();
    MmsServerConnection(const MmsServerConnection&) = delete;
    MmsServerConnection& operator=(const MmsServerConnection&) = delete;

    void setDelegate(MmsServerConnectionDelegate* delegate) { delegate_ = delegate; }
    // The subscriber's number for the carrier's phone-number header (empty: no header). Read from
    // the radio module's settings model when the connection is made.
    const QRMPhoneNumber& ownNumber() const { return ownNumber_; }
    void setOwnNumber(const QRMPhoneNumber& number) { ownNumber_ = number; }
    void addAcceptedContentType(const std::string& type) { accepted_.push_back(type); }

    bool sendMessage(MmsMessage& message, const std::optional<std::string>& transactionId);
    bool sendMessage(MmsMessage& message, MmsPduEncoder& encoded, const std::optional<std::string>& transactionId);
    bool retrieve(const std::string& url);
    int32_t getStatus();
    std::unique_ptr<MmsMessage> getResponse(MmsPduDecoder* decoder = nullptr);
    const std::string& statusLine() const { return statusLine_; }
    const std::vector<uint8_t>& responseBody() const { return body_; }
    void close(bool parseResponse);

    static bool isSuccessStatus(int32_t status) { return status >= 200 && status <= 299; }
    static bool isRetryableStatus(int32_t status) {
        return (status < -99 && status != kTooLarge) || (status >= 500 && status <= 599);
    }
    // "HandrelOS/<version> (<build>)".
    static const std::string& defaultUserAgent();
    static const std::string& defaultUserAgentProfile();
    // The own-number record of SIM slot 0, or the empty number when the model has none.
    static QRMPhoneNumber readOwnNumber(SettingsModel* settings);

private:
    bool open(kestros::net::HttpRequest request);
    void handleEvent(kestros::net::StreamEvent event);
    void readData();
    void failWithStreamError(int32_t code);
    void handleResponseHeader();
    void armTimer();
    void removeTimer();
    void timerFired();
    void timeOut();
    void pollWrittenBytes();
    std::string policyState() const;
    void resetPolicy() { policy_ = ConnectionAlivePolicy(interval_, maximum_); }

    std::shared_ptr<MmsServer> server_;
    std::shared_ptr<kestros::net::HttpReadStream> stream_;
    kestros::runloop::RunLoopPtr loop_;
    std::vector<uint8_t> body_;
    int32_t status_ = 0;
    std::string statusLine_;
    kestros::runloop::TimerPtr timer_;
    int64_t interval_;
    int64_t maximum_;
    ConnectionAlivePolicy policy_;
    int64_t timeout_;
    MmsServerConnectionDelegate* delegate_ = nullptr;
    QRMPhoneNumber ownNumber_;
    std::vector<std::string> accepted_;
    uint64_t lastWritten_ = 0;
};
