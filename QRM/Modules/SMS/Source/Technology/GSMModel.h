#pragma once
// The 3GPP form of one short message: built from a decoded incoming PDU, or filled for sending,
// where it chooses the encoding, cuts the body into segments that fit one TPDU each, encodes
// them and queues the PDUs for the sender.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "QRM/Source/Common/Sms/SmsPduDecoder.h"
#include "QRM/Source/Common/Sms/SmsTextEncoding.h"

class CarrierSettingsBase;

namespace sms {

const char* encodingName(TextEncoding e);

class GSMModel {
public:
    static constexpr int32_t kNoError = 0;
    static constexpr int32_t kDataCodingSchemeNotSupported = 46;

    struct Pdu {
        int length;       // octets of the TPDU (or of the relay message for the IMS agent)
        std::string hex;  // as sent
    };

    // An outgoing message; `carrier` answers the carrier-bundle questions (may be null: none set).
    explicit GSMModel(std::shared_ptr<const CarrierSettingsBase> carrier = nullptr, bool imsAgent = false);
    // A received message.
    GSMModel(int creatorTag, const SmsPduDecoder& decoder, bool imsAgent);

    // Stores the destination with the carrier's outgoing prefix applied.
    void setDestAddress(const std::string& address);
    // Trailing white space goes, except for binary data.
    void setBody(const std::string& body, TextEncoding encoding);
    bool setRawPdu(const std::vector<uint8_t>& tpdu);
    void setReplyAddress(const std::string& text) { replyAddress_ = text; }
    void setValidityPeriod(int minutes) {
        validity_ = minutes;
        validitySet_ = true;
    }
    void setServiceCenterAddress(const QRMPhoneNumber& a) { serviceCenter_ = a; }

    int32_t encodePdus(bool attachReplyAddress);
    void popPdu();
    std::vector<uint8_t> getNextPdu() const;
    size_t getPduCount() const { return pdus_.size(); }
    bool hasPdus() const { return !pdus_.empty(); }
    const std::deque<Pdu>& pdus() const { return pdus_; }

    bool encodedMessageBodyExceedsSizeInBytes(int octets);
    void getMessageSizeInEncodedCharactersAndSplitThreshold(int& size, int& threshold);
    TextEncoding resolveEncoding(TextEncoding e, const std::string& body) const;

    const std::string& getBody() const { return body_; }
    TextEncoding getEncoding() const { return encoding_; }
    bool isOutgoing() const { return outgoing_; }
    std::string getAddress() const { return outgoing_ ? destination_ : sender_; }
    bool isConcatenated() const { return concatenated_; }
    bool getConcatenationInfo(int& reference, int& index, int& total) const;
    int getMessageClass() const { return messageClass_; }
    bool isClassZero() const { return messageClass_ == 0; }
    SmsDecodedTimestamp getTimestamp() const { return timestamp_; }
    int getSourcePort() const { return sourcePort_; }
    int getDestinationPort() const { return destinationPort_; }
    int getValidityPeriod() const { return validitySet_ ? validity_ : -1; }
    // 0 for a message to send, 1 for a received one.
    int getDirectionKind() const { return outgoing_ ? 0 : 1; }
    // The sender of a received message; a message to send has none.
    void setSender(const std::string& sender) {
        if (!outgoing_) sender_ = sender;
    }
    void setSourcePort(int port) { sourcePort_ = port; }
    void setDestinationPort(int port) { destinationPort_ = port; }
    QRMPhoneNumber getServiceCenterAddress() const { return serviceCenter_; }
    bool isShortMessageType0() const { return shortMessageType0_; }
    int getReplaceType() const { return replaceType_; }
    bool isReturnCallMessage() const { return returnCall_; }
    bool isReplyPath() const { return replyPath_; }
    int getProtocolIdentifier() const { return protocolIdentifier_; }
    bool kscConversionFailed() const { return kscFailed_; }
    // The message-waiting indication a received IMS message carried (left clear otherwise).
    bool hasMessageWaitingIndication() const { return waitingPresent_; }
    bool isMessageWaiting() const { return waitingActive_; }
    bool hasMessageWaitingCount() const { return waitingCountPresent_; }
    int getMessageWaitingCount() const { return waitingCount_; }
    uint8_t getMessageReference() const { return imsAgent_ ? messageReference_ : 0; }
    void assignMessageReference();
    void dumpDetails() const;

    // The reference of the next outgoing concatenated message: every long message gets its own,
    // so a receiver never merges the segments of two of them.
    static uint8_t nextConcatenationReference();

private:
    bool needsSplitGsm7(const std::string& text, int capacity, TextEncoding e) const;
    std::vector<size_t> splitGsm7Segments(const std::string& text, int capacity, bool attach, TextEncoding e) const;
    std::vector<size_t> splitKsc5601Segments(const std::string& body, int capacity, bool attach) const;
    std::vector<size_t> splitBinarySegments(size_t n, int capacity, bool attach) const;
    int replyOctets() const;
    void pushPdu(const std::string& text, size_t offset, size_t length, TextEncoding e, bool concat, int total,
                 int sequence, bool reply);

    std::shared_ptr<const CarrierSettingsBase> carrier_;
    bool imsAgent_ = false;
    bool rawPduSet_ = false;
    std::vector<uint8_t> rawPdu_;
    bool outgoing_ = true;
    std::string replyAddress_;
    int creatorTag_ = 0;
    TextEncoding encoding_ = TextEncoding::kBestGuess;
    std::string body_;
    std::string destination_;
    std::string sender_;
    int messageClass_ = 4;
    bool shortMessageType0_ = false;
    int replaceType_ = 0;
    bool returnCall_ = false;
    bool kscFailed_ = false;
    QRMPhoneNumber serviceCenter_;
    bool replyPath_ = false;
    int sourcePort_ = 0;
    int destinationPort_ = 0;
    int validity_ = 0;
    bool validitySet_ = false;
    SmsDecodedTimestamp timestamp_;
    bool concatenated_ = false;
    int concatReference_ = 0;
    int concatSequence_ = 0;
    int concatTotal_ = 0;
    int protocolIdentifier_ = 0;
    uint8_t messageReference_ = 0;
    bool waitingPresent_ = false;
    bool waitingActive_ = false;
    bool waitingCountPresent_ = false;
    int waitingCount_ = 0;
    std::deque<Pdu> pdus_;
};

}  // namespace sms
