#pragma once

// The ACE stream protocol of one server connection, both directions, without the streams
// themselves: what goes out (the stream provider's header, the request header, the ACE header,
// then compressed items) and how what comes in (the response header, the server's ACE header,
// then items through the decompressor it names) becomes ACE objects, pings, pongs and the end.
//
// The background connection owns one for its whole life, so that the output compressor and any
// output not yet written survive a fall-back to another stream pair; it feeds the stream what it
// reads and writes what the stream hands it. Not thread-safe: touched only on the connection's
// serial queue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/af/AFAceSerialization.h"
#include "kestros/base/Error.h"
#include "kestros/net/HttpMessage.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Connection/VLDAceStreamDelegate.h"
#include "velorad/Connection/VLDPingInfo.h"

// The facts of the connection info that the request header carries.
struct VLDAceRequestHeaderInfo {
    kestros::net::Url url;
    std::optional<std::string> aceHost;
    std::optional<std::string> languageCode;
    std::optional<std::string> assistantIdentifier;
    std::optional<std::string> peerAssistantIdentifier;  // the paired device's, on the wrist device
    // Product type and build of the paired device, sent from the wrist device.
    std::optional<std::string> linkedProductType;
    std::optional<std::string> linkedBuildVersion;
};

// Where received bytes come from: the connection's read stream.
class VLDAceReadSource {
public:
    virtual ~VLDAceReadSource() = default;
    // > 0 bytes read, 0 nothing, < 0 an error.
    virtual long read(uint8_t* buffer, size_t length) = 0;
    virtual bool hasBytesAvailable() const = 0;
};

class VLDAceStream {
public:
    using Bytes = kestros::af::Bytes;
    using ErrorHandler = std::function<void(const kestros::Error&)>;
    static constexpr size_t kReadBufferBytes = 10240;
    // The compression the daemon always announces.
    static constexpr uint8_t kOutputCompressionType = 2;
    // Compressed input goes through the decompressor in slices of this size, so that a read of
    // highly compressed bytes never expands into more than a few megabytes at once.
    static constexpr size_t kDecompressionSliceBytes = 4096;

    explicit VLDAceStream(std::weak_ptr<VLDAceStreamDelegate> delegate);
    ~VLDAceStream();
    VLDAceStream(const VLDAceStream&) = delete;
    VLDAceStream& operator=(const VLDAceStream&) = delete;

    // ---- a new stream pair ---------------------------------------------------------------------
    // Input starts over with the response header; output already queued is kept for replay.
    void prepareForStreamOpen();

    // The stream pair is gone: unconsumed input, the decompressor and the response header go.
    void closeInput();
    // Closing for good: the general output and its compressor go too.
    void dropOutput();

    // ---- output ----------------------------------------------------------------------------------
    // Replaces what is left of the provider header with the provider's header bytes.
    void sendProviderHeader(std::span<const uint8_t> providerHeader);
    // Queues the request header and the ACE header, unless general output exists already (it then
    // holds replayed bytes that begin with the first attempt's headers).
    void initializeAndSendBufferedGeneralOutputData(const VLDAceRequestHeaderInfo& info);
    Bytes headerDataForURL(const kestros::net::Url& url, const std::optional<std::string>& aceHost,
                           const std::optional<std::string>& languageCode,
                           const std::optional<std::string>& syncAssistantId) const;
    static std::string userAgent();
    // Serialises, compresses and queues one object. On failure the error handler hears why and the
    // command's send completions get result 3 at once.
    void sendCommand(const kestros::vco::AceObjectPtr& command, const ErrorHandler& errorHandler);
    // The same with the object's wire form taken earlier, where its sender still owned it: only the
    // command's send completions are touched here.
    void sendCommand(const kestros::vco::AceObjectPtr& command, const kestros::Result<Bytes>& serialized,
                     const ErrorHandler& errorHandler);
    void sendAcePingWithId(uint32_t identifier);
    void sendAcePongWithId(uint32_t identifier);

    // The bytes to write next: the provider header first, then general output.
    std::span<const uint8_t> nextOutputBytes() const;
    void didWriteOutputBytes(size_t count);
    const Bytes& bufferedProviderHeaderOutputData() const { return bufferedProviderHeaderOutputData_; }
    const std::optional<Bytes>& bufferedGeneralOutputData() const { return bufferedGeneralOutputData_; }
    // A fall-back replays from the first byte: the general output becomes what the chain had
    // written and still had to write (none: the headers are queued afresh).
    void replaceGeneralOutputData(std::optional<Bytes> data) { bufferedGeneralOutputData_ = std::move(data); }
    bool hasOutputCompressor() const { return outputCompressor_ != nullptr; }
    // Tests: every later compression fails with this error (none: compress again).
    void setOutputCompressionFailureForTests(std::optional<kestros::Error> failure) {
        compressionFailureForTests_ = std::move(failure);
    }

    // ---- input -----------------------------------------------------------------------------------
    // Everything the source has now, through the phases; errors go to the delegate.
    void readStreamHasBytesAvailable(VLDAceReadSource& source);
    // The same for bytes read elsewhere.
    void handleReceivedData(std::span<const uint8_t> data);

    bool hasReadHTTPHeader() const { return !httpResponseHeader_; }
    bool hasReadACEHeader() const { return inputDecompressor_ != nullptr; }
    bool hasReceivedEnd() const { return receivedEnd_; }
    const std::optional<Bytes>& bufferedInputData() const { return bufferedInputData_; }
    // Unconsumed input, unwritten general output, or pings switched on.
    bool hasBufferedDataOrOutstandingPings() const;

    VLDPingInfo& pingInfo() { return pingInfo_; }
    const VLDPingInfo& pingInfo() const { return pingInfo_; }

private:
    // One pass of received bytes through the phases; false when it reported an error or ended.
    bool processReceivedData(std::span<const uint8_t> data);
    void queueGeneralData(const Bytes& data);
    void sendItem(const Bytes& item, const char* failureFormat);
    kestros::Result<Bytes> compress(std::span<const uint8_t> data);
    std::optional<kestros::Error> handleHTTPHeaderWithData(std::span<const uint8_t> data,
                                                           std::span<const uint8_t>& remaining);
    std::optional<kestros::Error> handleAceHeaderWithData(std::span<const uint8_t> data,
                                                          std::span<const uint8_t>& remaining);
    std::optional<kestros::Error> handleAceDataWithData(std::span<const uint8_t> data,
                                                        std::span<const uint8_t>& remaining);
    void handleParsedData(const kestros::af::AFAceParsedData& item);
    void handleAceObject(const kestros::af::AFAceParsedData& item);
    void handleAceEnd();
    std::shared_ptr<VLDAceStreamDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<VLDAceStreamDelegate> delegate_;
    Bytes bufferedProviderHeaderOutputData_;
    std::optional<Bytes> bufferedGeneralOutputData_;
    std::unique_ptr<kestros::af::AFZlibDataCompressor> outputCompressor_;
    std::array<uint8_t, kReadBufferBytes> readBuffer_{};
    std::optional<Bytes> bufferedInputData_;
    std::optional<kestros::net::HttpMessage> httpResponseHeader_;
    Bytes httpRemainder_;  // what followed the response header in its last read
    std::unique_ptr<kestros::af::AFDataDecompressor> inputDecompressor_;
    std::optional<std::string> linkedProductType_;
    std::optional<std::string> linkedBuildVersion_;
    VLDPingInfo pingInfo_;
    // Bytes after the item being handled, for the end item's check.
    size_t unparsedInputBytes_ = 0;
    // Compressed bytes of this read in slices not decompressed yet, for the same check.
    size_t laterSliceBytes_ = 0;
    bool receivedEnd_ = false;
    std::optional<kestros::Error> compressionFailureForTests_;
};
