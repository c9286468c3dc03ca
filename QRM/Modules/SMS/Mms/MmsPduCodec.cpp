// The MMS PDU, multipart and WAP-push codec on top of the wire primitives.
#include <algorithm>

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"

using namespace mms::charset;

namespace {

bool hasHighByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

int alternativeRank(const MmsMimePart& part) {
    const MmsContentType* t = part.contentType();
    if (!t) return 100;
    return t->is("text", "plain") ? 0 : 1;
}

std::unique_ptr<MmsMimePart> takeBest(std::vector<std::unique_ptr<MmsMimePart>>& parts) {
    int best = -1;
    int bestRank = 1000;
    for (size_t i = 0; i < parts.size(); ++i) {
        const int rank = alternativeRank(*parts[i]);
        if (rank < bestRank) {
            bestRank = rank;
            best = static_cast<int>(i);
        }
    }
    if (best < 0) return nullptr;
    return std::move(parts[static_cast<size_t>(best)]);
}

void setDispositionCharset(MmsMimePart& part, int32_t charset) {
    if (auto* d = dynamic_cast<MmsContentDispositionHeader*>(part.findHeader(mms::names::kContentDisposition))) {
        d->parameters().setCharset(charset);
    }
}

// Text parts end up as utf-8 with their charset parameter saying so.
void applyTextBodyRule(MmsMimePart& part) {
    MmsContentType* type = part.contentType();
    if (!type) return;
    int32_t charset = type->parameters().charset();
    if (charset == kNone) {
        type->parameters().setCharset(kUtf8);
        charset = kUtf8;
    }
    if (charset != kUtf8) {
        const std::string body = part.bodyBytes();
        std::string out;
        if (convertCharset(body, out, charset, kUtf8) || convertText(body, out, kUtf8, kUtf8) ||
            convertText(body, out, kUsAscii, kUtf8)) {
            part.setBody(out);
            type->parameters().setCharset(kUtf8);
            setDispositionCharset(part, kUtf8);
        }
    }
    if (type->parameters().charset() == kUtf8) {
        messaging::log(2, "About to decode the body private -> public");
        std::string body = part.bodyBytes();
        mms::convertEmojiCodePoints(body, true);
        if (body != part.bodyBytes()) part.setBody(body);
    }
}

}  // namespace

std::unique_ptr<MmsHeader> MmsPduDecoder::decodeHeader(const MmsHeaderDictionary& dictionary) {
    uint8_t first;
    if (!peekByte(first)) return nullptr;
    if (first >= 128) {
        skipByte();
        const size_t afterCode = position_;
        const MmsHeaderDescriptor* d = dictionary.byCode(first & 0x7F);
        if (!d || !d->prototype) {
            const size_t n = std::min<size_t>(30, remaining());
            messaging::log(2, "unknown header encoding 0x{:02x} at byte {}: next {} bytes {}", first & 0x7F, afterCode, n,
                           hexAt(afterCode - 1, n + 1));
            return nullptr;
        }
        auto header = d->prototype->createEmpty();
        if (!header->decode(*this)) {
            messaging::log(2, "unable to decode encoded header '{}': next {} bytes: {}", d->name,
                           std::min<size_t>(30, remaining()), hexAt(position_, 30));
            position_ = afterCode;
            return nullptr;
        }
        return header;
    }
    std::string name;
    if (!readTokenText(name) || name.empty()) {
        messaging::log(2, "failed to decode simple header name");
        return nullptr;
    }
    const size_t valueStart = position_;
    std::string value;
    if (!readTextString(value)) {
        messaging::log(2, "unable to decode header '{}'", name);
        position_ = valueStart;
        return nullptr;
    }
    if (dictionary.byName(name)) {
        auto typed = dictionary.createHeader(name);
        if (!typed->setValue(value)) {
            messaging::log(2, "couldn't replace simple header '{}' with encoded version", name);
            return nullptr;
        }
        return typed;
    }
    return std::make_unique<MmsSimpleHeader>(name, value);
}

bool MmsPduDecoder::decodeHeaders(MmsHeaderContainer& container) {
    while (!atEnd()) {
        auto header = decodeHeader(container.dictionary());
        if (!header) return false;
        const bool contentType = header->name() == mms::names::kContentType;
        container.addHeader(std::move(header), true);
        if (contentType) break;
    }
    return true;
}

bool MmsPduDecoder::decodeLeadingHeaders(MmsMessage& message) {
    const struct {
        const char* name;
        bool required;
    } leading[] = {{mms::names::kMessageType, true}, {mms::names::kTransactionId, false}, {mms::names::kMmsVersion, true}};
    for (const auto& l : leading) {
        uint8_t b;
        const MmsHeaderDescriptor* d = peekByte(b) && (b & 0x80) ? mms::pduDictionary().byCode(b & 0x7F) : nullptr;
        if (d && d->name == l.name) {
            auto header = decodeHeader(mms::pduDictionary());
            if (!header) return false;
            message.addHeader(std::move(header), false);
        } else if (l.required) {
            messaging::log(2, "No {} header in MMS PDU", l.name);
            return false;
        }
    }
    return true;
}

std::unique_ptr<MmsMessage> MmsPduDecoder::decodeMessage(bool requireExactEnd, bool dropDuplicatedSubject) {
    auto message = std::make_unique<MmsMessage>();
    bool ok = !strict_ || decodeLeadingHeaders(*message);
    ok = ok && decodeHeaders(*message);
    ok = ok && decodeBody(*message);
    if (requireExactEnd && !atEnd()) {
        messaging::log(2, "MmsPduDecoder: after decoding message, still have {} bytes remaining.", remaining());
        ok = false;
    }
    if (!ok) {
        if (!atEnd()) {
            std::string next;
            for (size_t i = position_; i < std::min(size_, position_ + 16); ++i) next += fmt::format("{:02x} ", data_[i]);
            messaging::log(2, "Next few bytes: {}", next);
        }
        messaging::log(2, "Message so far:");
        message->log(2);
        return nullptr;
    }
    if (dropDuplicatedSubject) {
        const std::string* subject = message->headerText(mms::names::kSubject);
        if (subject && !subject->empty()) {
            for (size_t i = 0; i < message->partCount(); ++i) {
                const MmsMimePart* part = message->partAt(i);
                const MmsContentType* t = part->contentType();
                if (t && t->is("text", "plain") && part->bodyText().rfind(*subject, 0) == 0) {
                    message->setSubject("");
                    break;
                }
            }
        }
    }
    return message;
}

bool MmsPduDecoder::decodeBody(MmsMessage& message) {
    if (atEnd()) return true;
    MmsContentType* type = message.contentType();
    if (!type) {
        messaging::log(2, "no Content-Type header, how can I decode the body?");
        return false;
    }
    if (type->isMultipart()) {
        std::vector<std::unique_ptr<MmsMimePart>> parts;
        if (!decodeMultipart(parts)) return false;
        if (type->isAlternative()) {
            auto best = takeBest(parts);
            if (best) {
                message.addPart(best);
            } else {
                messaging::log(2, "couldn't find a best part for multipart/alternative message");
            }
        } else {
            for (auto& p : parts) message.addPart(p);
        }
        return true;
    }
    messaging::log(0, "contentType is {}, not multipart", type->text());
    auto part = std::make_unique<MmsMimePart>(current(), remaining(), nullptr);
    part->setContentType(type->clone());
    position_ = size_;
    message.addPart(part);
    return true;
}

bool MmsPduDecoder::decodeMultipart(std::vector<std::unique_ptr<MmsMimePart>>& parts) {
    return decodeMultipartAtDepth(parts, depth_);
}

bool MmsPduDecoder::decodeMultipartAtDepth(std::vector<std::unique_ptr<MmsMimePart>>& parts, int depth) {
    uint32_t entries;
    if (!readUintvar(entries)) {
        messaging::log(2, "unable to decode nEntries for multipart message");
        return false;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        auto part = decodePartAtDepth(i, depth);
        if (!part) return false;
        parts.push_back(std::move(part));
    }
    bool extra = false;
    while (!atEnd()) {
        const size_t start = position_;
        auto part = decodePartAtDepth(entries, depth);
        if (!part) {
            position_ = start;
            break;
        }
        parts.push_back(std::move(part));
        extra = true;
    }
    if (extra) messaging::log(1, "found {} actual entries with nEntries = {}", parts.size(), entries);
    return true;
}

std::unique_ptr<MmsMimePart> MmsPduDecoder::decodePart(unsigned index) { return decodePartAtDepth(index, depth_); }

std::unique_ptr<MmsMimePart> MmsPduDecoder::decodePartAtDepth(unsigned index, int depth) {
    uint32_t headersLen;
    uint32_t dataLen;
    if (atEnd() || !readUintvar(headersLen)) {
        messaging::log(2, "Couldn't decode headersLen for part {}", index);
        return nullptr;
    }
    if (!readUintvar(dataLen)) {
        messaging::log(2, "Couldn't decode dataLen for part {}", index);
        return nullptr;
    }
    if (atEnd()) {
        messaging::log(2, "out of buffer before Content-Type for part {}", index);
        return nullptr;
    }
    const size_t typeStart = position_;
    auto typeHeader = mms::contentTypeDescriptor().prototype->createEmpty();
    if (!typeHeader->decode(*this)) {
        messaging::log(2, "Couldn't decode Content-Type for part {}", index);
        dumpPdu("bad_part_content_type");
        return nullptr;
    }
    const size_t typeBytes = position_ - typeStart;
    if (typeBytes > headersLen || headersLen - typeBytes > remaining()) {
        messaging::log(2, "HeadersLen {} > remaining {}", headersLen - std::min<size_t>(typeBytes, headersLen),
                       remaining());
        dumpPdu("bad_part_headers_len");
        return nullptr;
    }
    const size_t headerBytes = headersLen - typeBytes;
    auto part = std::make_unique<MmsMimePart>();
    part->addHeader(std::move(typeHeader), false);
    if (headerBytes > 0) {
        MmsPduDecoder headers = child(headerBytes);
        if (!headers.decodeHeaders(*part)) {
            messaging::log(2, "error decoding headers for part {}", index);
            dumpPdu("bad_part_headers");
        }
        skip(headerBytes);
    }
    if (dataLen > remaining()) {
        messaging::log(2, "DataLen {} > remaining {}", dataLen, remaining());
        dumpPdu("bad_part_data_len");
        return nullptr;
    }
    MmsContentType* type = part->contentType();
    if (type && type->isAlternative()) {
        std::vector<std::unique_ptr<MmsMimePart>> subparts;
        MmsPduDecoder data = child(dataLen);
        bool decoded = false;
        if (depth + 1 > kMaxAlternativeDepth) {
            messaging::log(2, "multipart/alternative nested too deeply in part {}", index);
        } else {
            data.depth_ = depth + 1;
            decoded = data.decodeMultipartAtDepth(subparts, depth + 1) && !subparts.empty();
            if (!decoded) messaging::log(2, "unable to decode multipart/alternative part {}", index);
        }
        auto best = decoded ? takeBest(subparts) : nullptr;
        if (best) {
            part = std::move(best);
        } else {
            messaging::log(2, "couldn't find best subpart for multipart/alternative part {}", index);
            part->setBody(current(), dataLen);
        }
    } else {
        part->setBody(current(), dataLen);
    }
    skip(dataLen);
    if (MmsContentType* t = part->contentType(); t && t->type() == "text") applyTextBodyRule(*part);
    return part;
}

std::unique_ptr<MmsMessage> MmsPduDecoder::decodeWapPush(int& status) {
    status = -1;
    if (size_ <= 2) {
        messaging::log(2, "unable to decode wap push: bodylen = {}", size_);
        return nullptr;
    }
    skipByte();
    uint8_t pduType;
    uint32_t headersLen;
    if (!readByte(pduType) || pduType != 6) {
        messaging::log(2, "unable to decode wap push: unknown PDU type {}", pduType);
        return nullptr;
    }
    if (!readUintvar(headersLen) || headersLen > remaining()) {
        messaging::log(2, "unable to decode wap push: bad wspHeaderLen {}", headersLen);
        return nullptr;
    }
    MmsPduDecoder headers = child(headersLen);
    auto typeHeader = mms::contentTypeDescriptor().prototype->createEmpty();
    if (!typeHeader->decode(headers)) {
        uint8_t b = 0;
        peekByte(b);
        messaging::log(2, "unable to decode wap push: bad content type starting with {:x}", b);
        return nullptr;
    }
    std::string typeText;
    typeHeader->valueString(typeText);
    if (typeText.rfind("application/vnd.wap.mms-message", 0) != 0) {
        messaging::log(2, "Ignoring WAP push with content type [{}]", typeText);
        status = 1;
        return nullptr;
    }
    skip(headersLen);
    auto message = decodeMessage(true, true);
    if (!message) {
        messaging::log(2, "unable to decode mms notification");
        return nullptr;
    }
    messaging::log(1, "received mms notification");
    message->log(1);
    status = 0;
    return message;
}

bool MmsPduEncoder::encodeMessage(MmsMessage& message) {
    message.ensureContentType();
    return encodeHeaders(message) && encodeBody(message);
}

bool MmsPduEncoder::encodeHeaders(const MmsHeaderContainer& container) {
    const struct {
        const char* name;
        const char* failure;
    } leading[] = {{mms::names::kMessageType, "unable to encode message type"},
                   {mms::names::kTransactionId, "unable to encode transactionId"},
                   {mms::names::kMmsVersion, "unable to encode MMS version"}};
    for (const auto& l : leading) {
        if (MmsHeader* h = container.findHeader(l.name)) {
            if (!h->encodeName(*this) || !h->encodeValue(*this)) {
                messaging::log(2, "{}", l.failure);
                return false;
            }
        }
    }
    for (size_t i = 0; i < container.headerCount(); ++i) {
        const MmsHeader* h = container.headerAt(i);
        const std::string name = h->name();
        if (name == mms::names::kMessageType || name == mms::names::kTransactionId || name == mms::names::kMmsVersion ||
            name == mms::names::kContentType) {
            continue;
        }
        if (!h->encodeName(*this) || !h->encodeValue(*this)) {
            messaging::log(2, "encoding failed for header '{}'", name);
            h->log(2);
            return false;
        }
    }
    return true;
}

bool MmsPduEncoder::encodeBody(const MmsMessage& message) {
    if (!message.hasEmptyBody()) {
        MmsContentTypeHeader* typeHeader = message.contentTypeHeader();
        if (!typeHeader || !typeHeader->encodeName(*this) || !typeHeader->encodeValue(*this)) return false;
        if (typeHeader->contentType()->isMultipart()) {
            writeUintvar(static_cast<uint32_t>(message.partCount()));
            for (size_t i = 0; i < message.partCount(); ++i) {
                if (!encodePart(*message.partAt(i))) return false;
            }
        } else {
            const MmsMimePart* first = message.partAt(0);
            writeBytes(first->body(), first->bodyLength());
        }
        return true;
    }
    if (message.isSendRequest()) {
        writeShortInteger(mms::contentTypeDescriptor().code);
        writeShortInteger(0);  // "*/*"
    }
    return true;
}

bool MmsPduEncoder::encodePart(const MmsMimePart& part) {
    MmsContentType* type = part.contentType();
    if (!type) return false;
    std::unique_ptr<MmsMimePart> copy;
    const MmsMimePart* out = &part;
    if (type->type() == "text") {
        int32_t charset = type->parameters().charset();
        if (charset != kNone && targetCharset_ != kNone && charset != targetCharset_) {
            std::string converted;
            if (convertCharset(part.bodyBytes(), converted, charset, targetCharset_)) {
                copy = std::make_unique<MmsMimePart>(part);
                copy->contentType()->parameters().setCharset(targetCharset_);
                copy->setBody(converted);
                out = copy.get();
                charset = targetCharset_;
            }
        }
        if (charset == kUtf8) {
            messaging::log(2, "About to encode the body public -> private");
            std::string body = out->bodyBytes();
            mms::convertEmojiCodePoints(body, false);
            if (body != out->bodyBytes()) {
                if (!copy) {
                    copy = std::make_unique<MmsMimePart>(part);
                    out = copy.get();
                }
                copy->setBody(body);
            }
        }
        if (targetCharset_ == kUtf8 && !hasHighByte(out->bodyText())) {
            if (!copy) {
                copy = std::make_unique<MmsMimePart>(part);
                out = copy.get();
            }
            copy->contentType()->parameters().setCharset(kUsAscii);
        }
        if (copy && copy->contentType()->parameters().charset() != kNone) {
            setDispositionCharset(*copy, copy->contentType()->parameters().charset());
        }
    }
    MmsPduEncoder headers;
    if (!out->contentType()->encode(headers)) return false;
    headers.encodeHeaders(*out);
    writeUintvar(static_cast<uint32_t>(headers.size()));
    writeUintvar(static_cast<uint32_t>(out->bodyLength()));
    writeBytes(headers.bytes());
    writeBytes(out->body(), out->bodyLength());
    return true;
}
