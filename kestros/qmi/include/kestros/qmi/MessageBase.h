#pragma once

// Typed messages of the baseband message library: requests under construction (an ordered list of
// TLV wrappers that encode themselves), received responses and indications, and the service message
// that carries either across the client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Assert.h"
#include "kestros/qmi/Tlv.h"

namespace kestros::qmi {

// The services the library knows by number.
enum ServiceType : uint32_t {
    kServiceNas = 3,
};

// The text of an error code: the same names as qmiErrorName.
std::string asString(int32_t error);

// A message received from the baseband (a response or an indication), or a stand-in built from a
// message id and an error when the exchange failed.
class MessageBase {
public:
    // Decides the result of a record read whose TLV is present but malformed: true when the
    // handler took care of it.
    using ParsingErrorHandler =
        std::function<bool(uint16_t messageId, uint16_t tlvId, const uint8_t* value, size_t length)>;

    // Bytes that do not parse give an empty message with kQmiErrMalformedMsg.
    explicit MessageBase(std::span<const uint8_t> bytes);
    MessageBase(uint16_t messageId, int32_t error);
    virtual ~MessageBase() = default;

    uint16_t messageId() const { return id_; }
    // 0 when the request succeeded.
    int32_t error() const { return error_; }

    // The value of the first TLV with that id and its length; null (length 0) when there is none.
    const uint8_t* findTlvValue(uint16_t tlvId, size_t& length) const;

    // A message of another id is not the expected answer: it keeps no TLVs and reads as malformed.
    void validateMsgId(uint16_t expected);

    // Process-wide; set it before any client runs. Unset, a malformed TLV is logged and the read
    // reports false.
    static ParsingErrorHandler sParsingErrorHandler;
    static bool parsingError(uint16_t messageId, uint16_t tlvId, const uint8_t* value, size_t length);

protected:
    uint16_t id_ = 0;
    int32_t error_ = 0;
    std::vector<Tlv> tlvs_;
};

// A response: its error is the one the baseband put in the result TLV (0x02: result, error; 16 bits
// each). A response without that TLV reads as malformed.
class ResponseBase : public MessageBase {
public:
    explicit ResponseBase(std::span<const uint8_t> bytes);
};

// A request under construction: its id and its TLV wrappers, owned, in the order they were added.
class MutableMessageBase {
public:
    class TlvWrapperBase {
    public:
        explicit TlvWrapperBase(uint8_t type) : type_(type) {}
        virtual ~TlvWrapperBase() = default;
        // Header and value, in bytes.
        virtual size_t getSize() const = 0;
        // Writes the whole TLV at the cursor and moves it past what was written.
        virtual void write(uint8_t*& cursor) const = 0;
        virtual std::unique_ptr<TlvWrapperBase> clone() const = 0;
        uint8_t type() const { return type_; }

    private:
        uint8_t type_;
    };

    // T provides valueLength() and encode(uint8_t*& cursor).
    template <class T>
    class TlvWrapper final : public TlvWrapperBase {
    public:
        explicit TlvWrapper(uint8_t type, T value = T{}) : TlvWrapperBase(type), value_(std::move(value)) {}
        size_t getSize() const override { return 3 + value_.valueLength(); }
        void write(uint8_t*& cursor) const override {
            uint8_t* start = cursor;
            cursor += 3;
            value_.encode(cursor);
            const size_t length = static_cast<size_t>(cursor - start) - 3;
            start[0] = type();
            start[1] = static_cast<uint8_t>(length & 0xff);
            start[2] = static_cast<uint8_t>((length >> 8) & 0xff);
        }
        std::unique_ptr<TlvWrapperBase> clone() const override { return std::make_unique<TlvWrapper>(type(), value_); }
        T& value() { return value_; }
        const T& value() const { return value_; }

    private:
        T value_;
    };

    explicit MutableMessageBase(uint16_t messageId) : id_(messageId) {}
    MutableMessageBase(const MutableMessageBase& other);
    MutableMessageBase& operator=(const MutableMessageBase& other);
    MutableMessageBase(MutableMessageBase&&) noexcept = default;
    MutableMessageBase& operator=(MutableMessageBase&&) noexcept = default;

    uint16_t messageId() const { return id_; }
    const std::vector<std::unique_ptr<TlvWrapperBase>>& tlvs() const { return tlvs_; }

    // The value of the TLV with that id, made (with T's initial value, as the last TLV) when the
    // request has none yet. One id always carries one value type.
    template <class T>
    T& getTlv(uint8_t id) {
        for (auto& w : tlvs_) {
            if (w->type() != id) continue;
            auto* typed = dynamic_cast<TlvWrapper<T>*>(w.get());
            KESTROS_ASSERT(typed != nullptr);
            return typed->value();
        }
        auto made = std::make_unique<TlvWrapper<T>>(id);
        T& value = made->value();
        tlvs_.push_back(std::move(made));
        return value;
    }
    // Fills the value of a TLV through a setter block.
    template <class T, class F>
    void setTlv(uint8_t id, F&& setter) {
        setter(getTlv<T>(id));
    }

    // The TLV run, each wrapper written in order.
    Bytes body() const;

private:
    uint16_t id_;
    std::vector<std::unique_ptr<TlvWrapperBase>> tlvs_;
};

// A message crossing the client: a request on its way out, or a reply or indication coming in. A
// reply whose exchange failed (no answer in time, no server, an answer that did not parse) holds
// only its message id and the error.
class QMIServiceMsg {
public:
    static std::unique_ptr<QMIServiceMsg> create(const MutableMessageBase& request);
    static std::unique_ptr<QMIServiceMsg> received(Message message);
    static std::unique_ptr<QMIServiceMsg> failed(uint16_t messageId, int32_t error);

    uint16_t messageId() const { return message_.id; }
    bool hasTransportError() const { return transportError_ != 0; }
    // The failure of the exchange; 0 when it did not fail.
    int32_t getNewError() const { return transportError_; }
    // The whole message as it travels: header, then the TLV run.
    Bytes serialize() const { return encodeMessage(message_); }
    const Message& message() const { return message_; }

private:
    Message message_;
    int32_t transportError_ = 0;
};

}  // namespace kestros::qmi
