#pragma once

// The server requests, one class per kind: each builds its HTTP request when it is created and
// carries the block that receives the reply (the reply dictionary or none, and an error or none).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/URLSession.h"
#include "kestros/plist/Value.h"

#include "PeltoDiagnostics/Support/DAError.h"

namespace diagnostics {

using DAResponseBlock = std::function<void(std::optional<kestros::plist::Value> response, std::optional<DAError> error)>;

class DAConnection {
public:
    DAConnection();
    virtual ~DAConnection() = default;

    DAResponseBlock didReceiveResponse() const;
    void setDidReceiveResponse(DAResponseBlock block);
    // None when the body could not be written as JSON (the connection is then not sent).
    std::optional<kestros::net::URLRequest> request() const;
    void setRequest(std::optional<kestros::net::URLRequest> request);
    int64_t networkDisconnectedRetryCount() const;
    void setNetworkDisconnectedRetryCount(int64_t count);
    bool retryOnNetworkDisconnected() const;
    void setRetryOnNetworkDisconnected(bool retry);
    unsigned rootOfTrust() const { return rootOfTrust_; }

protected:
    virtual void generateRequest() = 0;

private:
    mutable std::mutex mutex_;
    DAResponseBlock didReceiveResponse_;
    std::optional<kestros::net::URLRequest> request_;
    int64_t networkDisconnectedRetryCount_ = 0;
    bool retryOnNetworkDisconnected_ = false;
    unsigned rootOfTrust_;
};

class DADownloadConnection : public DAConnection {
public:
    virtual std::filesystem::path fileDownloadLocationURL() const = 0;
};

class DAUploadConnection : public DAConnection {
public:
    virtual std::filesystem::path fileSteamLocationURL() const = 0;
};

class DASessionExistsConnection final : public DAConnection {
public:
    DASessionExistsConnection(std::vector<std::string> serialNumbers, std::optional<std::string> ticket);
    const std::vector<std::string>& serialNumbers() const { return serialNumbers_; }
    const std::optional<std::string>& ticket() const { return ticket_; }

protected:
    void generateRequest() override;

private:
    std::vector<std::string> serialNumbers_;
    std::optional<std::string> ticket_;
};

class DALocalizationConnection final : public DADownloadConnection {
public:
    DALocalizationConnection();
    std::filesystem::path fileDownloadLocationURL() const override;

protected:
    void generateRequest() override;
};

class DAEnrollConnection final : public DAConnection {
public:
    explicit DAEnrollConnection(std::string serialNumber);
    const std::string& serialNumber() const { return serialNumber_; }

protected:
    void generateRequest() override;

private:
    std::string serialNumber_;
};

class DAProfileConnection final : public DAConnection {
public:
    DAProfileConnection(kestros::plist::Value profile, std::optional<std::string> sessionID);
    const kestros::plist::Value& profile() const { return profile_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }

protected:
    void generateRequest() override;

private:
    kestros::plist::Value profile_;
    std::optional<std::string> sessionID_;
};

class DAClientStatusConnection final : public DAConnection {
public:
    DAClientStatusConnection(kestros::plist::Value clientStatus, std::optional<std::string> sessionID);
    const kestros::plist::Value& clientStatus() const { return clientStatus_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }

protected:
    void generateRequest() override;

private:
    kestros::plist::Value clientStatus_;
    std::optional<std::string> sessionID_;
};

class DATestResultsConnection final : public DAConnection {
public:
    DATestResultsConnection(kestros::plist::Value testResults, std::optional<std::string> sessionID);
    const kestros::plist::Value& testResults() const { return testResults_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }

protected:
    void generateRequest() override;

private:
    kestros::plist::Value testResults_;
    std::optional<std::string> sessionID_;
};

class DAFileUploadConnection final : public DAUploadConnection {
public:
    DAFileUploadConnection(std::filesystem::path filePath, std::string fileSequence, std::string totalFiles,
                           kestros::plist::Value testID, std::string dataID, std::optional<std::string> sessionID);
    std::filesystem::path fileSteamLocationURL() const override { return filePath_; }
    const std::filesystem::path& filePath() const { return filePath_; }
    const std::string& fileSequence() const { return fileSequence_; }
    const std::string& totalFiles() const { return totalFiles_; }
    const kestros::plist::Value& testID() const { return testID_; }
    const std::string& dataID() const { return dataID_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }

protected:
    void generateRequest() override;

private:
    std::filesystem::path filePath_;
    std::string fileSequence_;
    std::string totalFiles_;
    kestros::plist::Value testID_;
    std::string dataID_;
    std::optional<std::string> sessionID_;
};

// "%@" of a test identifier: a number as its decimal text, a text as itself.
std::string DATestIDText(const kestros::plist::Value& testID);

}  // namespace diagnostics
