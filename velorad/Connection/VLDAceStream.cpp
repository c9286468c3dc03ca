#include "velorad/Connection/VLDAceStream.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::Error;
using kestros::af::AFAceSerialization;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::vco::AceObject;
using kestros::vco::AceObjectPtr;

namespace {

constexpr AFLogContext kContext = AFLogContext::Connection;
// The server takes the rest of the stream as one request body.
constexpr const char* kStreamContentLength = "2000000000";

bool isShortage(const Error& e) {
    return e.is(kestros::af::AFAceSerializationErrorDomain, kestros::af::kAFAceSerializationNeedMoreData);
}

std::string countInfo(const Error& e, const char* key) {
    auto v = e.integerInfo(key);
    return v ? std::to_string(*v) : std::string("(null)");
}

std::string describeFields(const kestros::net::HeaderFields& fields) {
    std::string out = "{";
    for (const auto& [name, value] : fields) out += fmt::format("\n    \"{}\" = \"{}\";", name, value);
    return out + "\n}";
}

// A device name is the user's text; a line break in it would drop the whole field.
std::string oneLine(std::string s) {
    for (auto& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

VLDAceStream::VLDAceStream(std::weak_ptr<VLDAceStreamDelegate> delegate) : delegate_(std::move(delegate)) {}

VLDAceStream::~VLDAceStream() = default;

void VLDAceStream::prepareForStreamOpen() {
    httpResponseHeader_ = kestros::net::HttpMessage::emptyResponse();
    httpRemainder_.clear();
    inputDecompressor_.reset();
    bufferedInputData_.reset();
    receivedEnd_ = false;
}

void VLDAceStream::closeInput() {
    httpResponseHeader_.reset();
    httpRemainder_.clear();
    inputDecompressor_.reset();
    bufferedInputData_.reset();
}

void VLDAceStream::dropOutput() {
    bufferedGeneralOutputData_.reset();
    outputCompressor_.reset();
}

// ---- output ------------------------------------------------------------------------------------

void VLDAceStream::sendProviderHeader(std::span<const uint8_t> providerHeader) {
    AFLog(7, kContext, "Sending Provider Header");
    bufferedProviderHeaderOutputData_.assign(providerHeader.begin(), providerHeader.end());
    if (!providerHeader.empty())
        if (auto d = delegate()) d->aceStreamDidQueueOutput();
}

void VLDAceStream::initializeAndSendBufferedGeneralOutputData(const VLDAceRequestHeaderInfo& info) {
    if (bufferedGeneralOutputData_) return;
    bufferedGeneralOutputData_.emplace();
    AFLog(7, kContext, "Sending HTTP Header");
    const auto& syncAssistantId = VLDIsPeltoDevice() ? info.peerAssistantIdentifier : info.assistantIdentifier;
    linkedProductType_ = info.linkedProductType;
    linkedBuildVersion_ = info.linkedBuildVersion;
    queueGeneralData(headerDataForURL(info.url, info.aceHost, info.languageCode, syncAssistantId));
    AFLog(7, kContext, "Sending ACE Header");
    outputCompressor_ = std::make_unique<kestros::af::AFZlibDataCompressor>();
    queueGeneralData(AFAceSerialization::aceDataForStreamHeaderWithCompressionType(kOutputCompressionType));
}

VLDAceStream::Bytes VLDAceStream::headerDataForURL(const kestros::net::Url& url, const std::optional<std::string>& aceHost,
                                                   const std::optional<std::string>& languageCode,
                                                   const std::optional<std::string>& syncAssistantId) const {
    auto message = kestros::net::HttpMessage::request("ACE", url, "HTTP/1.0");
    message.setHeaderField("Host", url.host);
    message.setHeaderField("User-Agent", userAgent());
    if (aceHost) message.setHeaderField("X-Ace-Host", *aceHost);
    if (languageCode) message.setHeaderField("Accept-Language", *languageCode);
    message.setHeaderField("Content-Length", kStreamContentLength);
    if (VLDIsPeltoDevice()) {
        if (linkedProductType_) message.setHeaderField("X-Linked-Velora-Type", *linkedProductType_);
        if (linkedBuildVersion_) message.setHeaderField("X-Linked-Velora-Version", *linkedBuildVersion_);
    }
    if (kestros::device::isInternalBuild()) {
        message.setHeaderField("X-Client-Connection-Id", VLDCreateUUIDString());
        if (VLDIsExperimentGroupDevice()) message.setHeaderField("X-Trekmor-Device", "true");
    }
    if (syncAssistantId) message.setHeaderField("X-Sync-Owner-Assistant-ID", *syncAssistantId);
    AFLog(6, kContext, "Connection Header: {}", describeFields(message.headerFields()));
    return message.serializedMessage();
}

std::string VLDAceStream::userAgent() {
    std::string productType = kestros::af::AFProductType();
    if (!VLDIsPeltoDevice())
        if (auto prefix = VLDPreferences::sharedPreferences().productTypePrefix()) productType = *prefix + productType;
    return oneLine(fmt::format("Assistant({}/{}; {}/{}/{}) Ace/{}", kestros::af::AFDeviceName(), productType,
                               kestros::af::AFProductName(), kestros::af::AFProductVersion(),
                               kestros::af::AFBuildVersion(), kestros::vco::VCOAceVersionCurrent));
}

void VLDAceStream::sendCommand(const AceObjectPtr& command, const ErrorHandler& errorHandler) {
    if (command) sendCommand(command, command->serializedAceData(), errorHandler);
    else sendCommand(command, Bytes{}, errorHandler);  // refused there as no command
}

void VLDAceStream::sendCommand(const AceObjectPtr& command, const kestros::Result<Bytes>& serialized,
                               const ErrorHandler& errorHandler) {
    AFLog(7, kContext, "Sending ACE Object");
    std::optional<Error> failure;
    Bytes compressed;
    if (!command) {
        failure = Error(kestros::vco::VCOAceObjectErrorDomain, kestros::vco::kVCOMalformedObject, "no command to send");
    } else if (!outputCompressor_) {
        // Commands wait in the session until the connection has opened; this is a caller's mistake
        // that must not lose the command silently.
        failure = Error(VLDVeloraConnectionInternalErrorDomain, kVLDVeloraConnectionInternalNotReady,
                        "the connection has no stream to send on yet");
    } else if (!serialized) {
        failure = serialized.error();
    } else if (auto packed = compress(*serialized); !packed) {
        failure = packed.error();
    } else {
        compressed = std::move(*packed);
    }
    if (failure) {
        if (errorHandler) errorHandler(*failure);
        if (command && command->afSupportsSendCompletions())
            command->afDispatchSendCompletionsWithResult(kestros::vco::kVCOSendCompletionFailed, failure);
        return;
    }
    if (auto d = delegate()) d->aceStreamWillQueueCommand(command);
    queueGeneralData(compressed);
}

void VLDAceStream::sendAcePingWithId(uint32_t identifier) {
    AFLog(7, kContext, "Sending ACE Ping {}", identifier);
    sendItem(AFAceSerialization::aceDataForPing(identifier), "Error compressing ping {}");
}

void VLDAceStream::sendAcePongWithId(uint32_t identifier) {
    AFLog(7, kContext, "Sending ACE Pong {}", identifier);
    sendItem(AFAceSerialization::aceDataForPong(identifier), "Error compressing pong {}");
}

void VLDAceStream::sendItem(const Bytes& item, const char* failureFormat) {
    if (!outputCompressor_) {
        AFLog(3, kContext, fmt::runtime(failureFormat), "(no compressor before the headers were sent)");
        return;
    }
    auto packed = compress(item);
    if (!packed) {
        AFLog(3, kContext, fmt::runtime(failureFormat), packed.error().description());
        return;
    }
    queueGeneralData(*packed);
}

kestros::Result<VLDAceStream::Bytes> VLDAceStream::compress(std::span<const uint8_t> data) {
    if (compressionFailureForTests_) return *compressionFailureForTests_;
    return outputCompressor_->compressedDataForData(data);
}

void VLDAceStream::queueGeneralData(const Bytes& data) {
    if (!bufferedGeneralOutputData_) bufferedGeneralOutputData_.emplace();
    bufferedGeneralOutputData_->insert(bufferedGeneralOutputData_->end(), data.begin(), data.end());
    if (auto d = delegate()) d->aceStreamDidQueueOutput();
}

std::span<const uint8_t> VLDAceStream::nextOutputBytes() const {
    if (!bufferedProviderHeaderOutputData_.empty()) return bufferedProviderHeaderOutputData_;
    if (bufferedGeneralOutputData_) return *bufferedGeneralOutputData_;
    return {};
}

void VLDAceStream::didWriteOutputBytes(size_t count) {
    Bytes* buffer = !bufferedProviderHeaderOutputData_.empty() ? &bufferedProviderHeaderOutputData_
                    : bufferedGeneralOutputData_ ? &*bufferedGeneralOutputData_
                                                 : nullptr;
    if (!buffer) return;
    buffer->erase(buffer->begin(), buffer->begin() + static_cast<long>(std::min(count, buffer->size())));
}

// ---- input ---------------------------------------------------------------------------------------

void VLDAceStream::readStreamHasBytesAvailable(VLDAceReadSource& source) {
    // One read is handled straight from the scratch buffer; only a stream with more than a buffer
    // ready gathers its reads.
    Bytes gathered;
    size_t inScratch = 0;
    for (;;) {
        AFLog(7, kContext, "********** Attempting to Read!");
        const long n = source.read(readBuffer_.data(), readBuffer_.size());
        AFLog(7, kContext, "********** Read {} bytes", n);
        if (n <= 0) break;
        inScratch = std::min(static_cast<size_t>(n), readBuffer_.size());
        if (inScratch < readBuffer_.size() || !source.hasBytesAvailable()) break;
        // The next read reuses the scratch buffer: what this one filled must be kept first.
        gathered.insert(gathered.end(), readBuffer_.begin(), readBuffer_.end());
        inScratch = 0;
    }
    if (gathered.empty() && inScratch == 0) {
        AFLog(4, kContext, "Input stream said it had bytes available, but we couldn't read anything");
        return;
    }
    if (gathered.empty()) {
        handleReceivedData(std::span<const uint8_t>(readBuffer_.data(), inScratch));
        return;
    }
    gathered.insert(gathered.end(), readBuffer_.begin(), readBuffer_.begin() + static_cast<long>(inScratch));
    handleReceivedData(gathered);
}

void VLDAceStream::handleReceivedData(std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (receivedEnd_) {
        AFLog(7, kContext, "Dropping {} bytes after the ace end", data.size());
        return;
    }
    if (auto d = delegate()) d->aceStreamDidReadBytes();
    processReceivedData(data);
}

bool VLDAceStream::processReceivedData(std::span<const uint8_t> data) {
    if (inputDecompressor_ && data.size() > kDecompressionSliceBytes) {
        // An end item must know of the slices still to come: they are input it cut off.
        const size_t outerLaterBytes = laterSliceBytes_;
        bool goOn = true;
        for (size_t at = 0; goOn && at < data.size(); at += kDecompressionSliceBytes) {
            const size_t length = std::min(kDecompressionSliceBytes, data.size() - at);
            laterSliceBytes_ = outerLaterBytes + (data.size() - at - length);
            goOn = processReceivedData(data.subspan(at, length));
        }
        laterSliceBytes_ = outerLaterBytes;
        return goOn;
    }

    std::optional<Error> error;
    Bytes decompressed;
    std::span<const uint8_t> incoming = data;
    if (inputDecompressor_) {
        auto plain = inputDecompressor_->decompressedDataForData(data);
        if (!plain) {
            if (auto d = delegate()) d->aceStreamDidEncounterError(plain.error());
            return false;
        }
        decompressed = std::move(*plain);
        incoming = decompressed;
    }
    std::span<const uint8_t> working = incoming;
    if (bufferedInputData_) {
        bufferedInputData_->insert(bufferedInputData_->end(), incoming.begin(), incoming.end());
        working = *bufferedInputData_;
    }

    std::span<const uint8_t> remaining = working;
    // Compressed bytes that followed the server's ACE header in this read.
    Bytes afterHeader;
    if (httpResponseHeader_) {
        std::span<const uint8_t> rest;
        error = handleHTTPHeaderWithData(working, rest);
        if (!error) remaining = rest;
    }
    if (!error && !httpResponseHeader_ && !inputDecompressor_) {
        std::span<const uint8_t> rest;
        error = handleAceHeaderWithData(remaining, rest);
        if (!error) {
            remaining = rest;
            if (inputDecompressor_) {
                AFLog(7, kContext, "Still have {} bytes after ace header, decompressing", remaining.size());
                afterHeader.assign(remaining.begin(), remaining.end());
                remaining = {};
            }
        }
    }
    if (!error && inputDecompressor_ && afterHeader.empty()) {
        std::span<const uint8_t> rest;
        error = handleAceDataWithData(remaining, rest);
        remaining = rest;
    }

    if (receivedEnd_ || remaining.empty()) {
        bufferedInputData_.reset();
    } else {
        Bytes kept(remaining.begin(), remaining.end());
        bufferedInputData_ = std::move(kept);
    }
    if (error) {
        if (auto d = delegate()) d->aceStreamDidEncounterError(*error);
        return false;
    }
    if (receivedEnd_) return false;
    // The rest of this read is the start of the compressed items: the same way as any later read.
    if (!afterHeader.empty()) return processReceivedData(afterHeader);
    return true;
}

std::optional<Error> VLDAceStream::handleHTTPHeaderWithData(std::span<const uint8_t> data,
                                                            std::span<const uint8_t>& remaining) {
    if (!httpResponseHeader_) kestros::assertionFailed("We shouldn't be trying to handle http header if we're not expecting it");
    AFLog(7, kContext, "Still need HTTP Header, trying to parse it");
    remaining = data;
    if (auto appended = httpResponseHeader_->appendBytes(data); !appended) {
        AFLog(3, kContext, "Error reading HTTP Header {}", appended.error().description());
        Error e(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorHTTPHeader, "the response header does not read");
        e.setUnderlying(appended.error());
        return e;
    }
    if (!httpResponseHeader_->isHeaderComplete()) {
        // Everything went into the message; the header goes on in the next read.
        remaining = {};
        return std::nullopt;
    }
    const int status = httpResponseHeader_->statusCode();
    if (status != 200) {
        const std::string text = kestros::net::localizedStringForStatusCode(status);
        AFLog(3, kContext, "HTTP status code {}: {}", status, text);
        Error e(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorHTTPStatus,
                fmt::format("the server answered {}", status));
        e.set(VLDVeloraConnectionHTTPErrorStatusCodeKey, int64_t(status));
        if (!text.empty()) e.set(Error::kLocalizedDescriptionKey, text);
        if (auto location = httpResponseHeader_->headerField("Location"))
            e.set(VLDVeloraConnectionHTTPRedirectValueKey, *location);
        return e;
    }
    AFLog(7, kContext, "HTTP header is complete {} {}", httpResponseHeader_->statusLine(),
          describeFields(httpResponseHeader_->headerFields()));
    httpRemainder_ = httpResponseHeader_->body();
    httpResponseHeader_.reset();
    remaining = httpRemainder_;
    return std::nullopt;
}

std::optional<Error> VLDAceStream::handleAceHeaderWithData(std::span<const uint8_t> data,
                                                           std::span<const uint8_t>& remaining) {
    AFLog(7, kContext, "Still need Ace Header, trying to parse it with {} bytes", data.size());
    remaining = data;
    size_t used = 0;
    auto type = AFAceSerialization::tryParsingAceHeaderData(data, &used);
    if (!type) {
        if (isShortage(type.error())) {
            AFLog(4, kContext, "Need more data to read ace header.");
            return std::nullopt;
        }
        AFLog(3, kContext, "Error reading ace header {}", type.error().description());
        return type.error();
    }
    inputDecompressor_ = kestros::af::AFDecompressorForCompressionType(*type);
    AFLog(7, kContext, "Ace Header is complete, using compressor {}", inputDecompressor_->name());
    remaining = used < data.size() ? data.subspan(used) : std::span<const uint8_t>();
    return std::nullopt;
}

std::optional<Error> VLDAceStream::handleAceDataWithData(std::span<const uint8_t> data,
                                                         std::span<const uint8_t>& remaining) {
    remaining = data;
    while (!remaining.empty() && !receivedEnd_) {
        size_t used = 0;
        auto item = AFAceSerialization::tryParsingPacketData(remaining, &used);
        if (!item) {
            if (isShortage(item.error())) {
                AFLog(4, kContext, "Need more data to read packet. Needed: {} Have: {}",
                      countInfo(item.error(), kestros::af::AFAceSerializationErrorUserInfoBytesNeededKey),
                      countInfo(item.error(), kestros::af::AFAceSerializationErrorUserInfoBytesAvailableKey));
                return std::nullopt;
            }
            AFLog(3, kContext, "Error parsing packet data {}", item.error().description());
            return item.error();
        }
        if (used == 0) {
            AFLog(4, kContext, "No error parsing packet but we didn't get anything!");
            return std::nullopt;
        }
        remaining = used < remaining.size() ? remaining.subspan(used) : std::span<const uint8_t>();
        AFLog(7, kContext, "Parsed Ace Data of size {}", used);
        unparsedInputBytes_ = remaining.size();
        handleParsedData(*item);
        unparsedInputBytes_ = 0;
    }
    return std::nullopt;
}

void VLDAceStream::handleParsedData(const kestros::af::AFAceParsedData& item) {
    switch (item.type) {
        case kestros::af::kAFAceItemNop:
            AFLog(7, kContext, "Connection got nop");
            break;
        case kestros::af::kAFAceItemObject:
        case kestros::af::kAFAceItemObjectAlternate:
            handleAceObject(item);
            break;
        case kestros::af::kAFAceItemPing:
            AFLog(7, kContext, "Connection got ping {}", item.identifier);
            sendAcePongWithId(item.identifier);
            break;
        case kestros::af::kAFAceItemPong:
            AFLog(7, kContext, "Connection got pong {}", item.identifier);
            pingInfo_.markPongReceivedWithIndex(static_cast<int32_t>(item.identifier));
            break;
        case kestros::af::kAFAceItemEnd:
            handleAceEnd();
            break;
        default:
            break;
    }
}

void VLDAceStream::handleAceObject(const kestros::af::AFAceParsedData& item) {
    AFLog(7, kContext, "Connection got AceObject");
    if (!item.object) return;
    if (kestros::af::AFLogWantsToLogParsedCommandObjects()) {
        const auto aceId = item.object->getString("aceId");
        kestros::af::AFLogParsedCommandObject(*item.object, fmt::format("AceObject-{}", aceId ? *aceId : "(null)"));
    }
    auto object = AceObject::newAceObjectWithDictionary(*item.object);
    if (!object) {
        // The stream stays in step: the item was whole, only its object does not read.
        AFLog(4, kContext, "Dropping an AceObject that does not read: {}", object.error().description());
        return;
    }
    AFLog(7, kContext, "Giving AceObject to delegate");
    if (auto d = delegate()) d->aceStreamDidReceiveAceObject(*object);
}

void VLDAceStream::handleAceEnd() {
    AFLog(6, kContext, "Connection got ace end. Terminating connection");
    receivedEnd_ = true;
    if (unparsedInputBytes_ > 0 || laterSliceBytes_ > 0 || hasBufferedDataOrOutstandingPings()) {
        AFLog(3, kContext, "Ace end is unexpected, return error");
        if (auto d = delegate())
            d->aceStreamDidEncounterError(Error(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorUnexpectedEnd,
                                                "the server ended the stream while data or pings were pending"));
    }
    if (auto d = delegate()) d->aceStreamDidReceiveEnd();
}

bool VLDAceStream::hasBufferedDataOrOutstandingPings() const {
    if (bufferedInputData_ && !bufferedInputData_->empty() && !receivedEnd_) return true;
    if (bufferedGeneralOutputData_ && !bufferedGeneralOutputData_->empty()) return true;
    auto d = delegate();
    return d && d->aceStreamHasPingTimer();
}
