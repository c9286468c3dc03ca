#pragma once
// One MMS centre as the carrier configures it, and the preparation of outgoing messages for it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/net/HttpReadStream.h"

class MmsMessage;

class MmsServer {
public:
    static constexpr int32_t kDefaultMaxMessageSize = 2097152;

    explicit MmsServer(const std::optional<std::string>& url = std::nullopt);

    // "http://" is put in front of a text that does not already begin with a scheme; the scheme
    // is matched without regard to case, so "HTTPS://h" stays an https URL.
    void setUrl(const std::string& text);
    void setProxy(const std::optional<std::string>& host, int16_t port);
    // Transaction id (given or generated), version, subject length, recipients, then the
    // message's own completion; true when the message has a transaction id.
    bool prepareMessage(MmsMessage& message, const std::optional<std::string>& transactionId);
    void dump() const;

    std::string baseUrl;
    std::optional<kestros::net::Url> url;
    std::string hostName;
    std::string userAgentProfile;
    std::string userAgent;
    std::string proxyHost;
    int16_t proxyPort = 80;
    std::string mmsVersion;
    // Advanced by the sends on the worker while the controller's dump reads it; a copy of the
    // server (a notification's own centre) starts from the count the original had reached.
    struct TransactionCounter : std::atomic<uint32_t> {
        TransactionCounter() : std::atomic<uint32_t>(0) {}
        TransactionCounter(const TransactionCounter& other) : std::atomic<uint32_t>(other.load()) {}
        TransactionCounter& operator=(const TransactionCounter& other) {
            store(other.load());
            return *this;
        }
    };
    TransactionCounter nextTransactionId;
    int32_t maxMessageSize = kDefaultMaxMessageSize;
    int32_t maxSubjectLength = 0;
    bool enableNotifyResponse = true;
    bool enableAck = false;
    bool allowReports = false;
    bool rejectIfTooLarge = false;
    bool sendRejectNotificationIfTooLarge = false;
    bool canUseTransactionIdWithContentLocation = false;
    bool allowFetchFromMultipleMmscs = false;
    std::string phoneNumberHeaderName;
    std::string explicitInternationalDialingCode;
    bool verbose = false;
    int32_t numberPrefixRequiresInternationalSymbol = -1;
};
