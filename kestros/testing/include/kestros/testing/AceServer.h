#pragma once
// The voice assistant's server of the simulated world on 127.0.0.1, for tests and the running
// device: https with a certificate it makes for "localhost" (written as PEM where the client's
// trust anchors are read; by default an extended-validation one, with the policy and organisation
// that mark it), the "/ace" request, the ACE header and a stream of ACE items both ways, one
// thread per connection.
//
// Its protocol answers: a ping with its pong; create assistant with created, then loaded; load with loaded;
// destroy with destroyed; a text request with request completed; a start of speech is remembered
// and its finish answered with the recognition of the configured text, then request completed.
// Each connection can be scripted with a fault: another status, a redirect, silence after the
// request, a stall or a drop (a reset) after some objects, a drop before the server's first byte
// (after reading some objects and answering none), replies written a byte at a time, an end item
// after the first reply. Everything received is recorded per connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::testing {

class AceServer {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // What one connection does besides the protocol.
    struct Fault {
        int status = 200;              // another status is answered alone, then the connection closes
        std::string location;          // sent with a 3xx status
        bool silent = false;           // no byte after the request header, ever
        int stallAfterObjects = -1;    // after this many objects nothing more is answered (pings neither)
        int dropAfterObjects = -1;     // after this many objects the connection is reset
        // The connection is reset after this many objects without a byte ever sent (0: right
        // after the request header), as a server that dies before answering.
        int dropBeforeReplyAfterObjects = -1;
        bool splitWrites = false;      // every reply goes out one byte per write
        bool endAfterFirstReply = false;  // an end item follows the first reply
        bool failAssistant = false;    // create and load are answered with command failed, the rest not at all
    };

    // One received item.
    struct Item {
        enum class Kind { Object, Ping, Pong, Nop, End } kind = Kind::Object;
        std::string className;  // objects: the encoded class name
        std::string group;
        std::optional<std::string> aceId;
        std::optional<std::string> refId;
        std::optional<int64_t> packetNumber;  // speech packets
        std::vector<std::vector<uint8_t>> packets;  // speech packets: the audio packets they carry, in order
        std::optional<std::string> codec;     // start of speech: its codec (the number, or the name sent)
        std::optional<int64_t> packetCount;   // finish of speech
        std::map<std::string, double> numbers;  // objects: their number properties by name
        uint32_t identifier = 0;              // pings and pongs
        std::optional<plist::Value> object;   // objects: the whole object as it came
    };

    struct Connection {
        int number = 0;  // from 1, in the order they were accepted
        std::string method;
        std::string target;
        Fields headers;
        std::optional<uint8_t> compression;  // from the client's ACE header
        std::vector<Item> items;
        bool closedByClient = false;
        std::vector<std::string> commandsSent;  // aceIds of the scripted commands (setRequestCommands), in order
        std::optional<std::string> header(const std::string& name) const;  // case-insensitive
        std::vector<std::string> classNames() const;                       // objects only, in order
    };

    struct Options {
        std::string trustAnchorPath;   // the certificate goes there (appended; nothing when empty)
        uint16_t port = 0;             // 0: a free port
        bool extendedValidation = true;
        std::string organisation = "Quayside Assistant Ltd";
        std::string policyIdentifier = "2.23.140.1.1";
    };

    // A fault as the tool's command line names it: "N:SPEC[,SPEC...]" with SPEC one of
    // "status=CODE", "redirect=URL" (status 302 unless one is given), "silent", "stall-after=K",
    // "drop-after=K", "drop-before-reply=K", "split", "end", "fail-assistant". The connection number, or an error text.
    static std::optional<std::pair<int, Fault>> parseFault(const std::string& text, std::string* error);

    explicit AceServer(Options options);
    ~AceServer();
    AceServer(const AceServer&) = delete;
    AceServer& operator=(const AceServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/ace") const;
    std::string certificatePem() const { return certificatePem_; }

    // The fault of connection number n (from 1); others get the default fault.
    void setFault(int connection, Fault fault);
    void setDefaultFault(Fault fault);
    // The text every finished speech is recognised as.
    void setRecognition(std::string text);
    // When set, a text request is first answered with a request-origin question carrying these
    // values, and completed only once a request origin answering it arrives.
    struct RequestOriginQuery {
        std::string desiredAccuracy = "Kilometer";
        double searchTimeout = 5;
        double maxAge = 60;
    };
    void setRequestOriginQuery(std::optional<RequestOriginQuery> query);
    // Server commands a text request is answered with first, in order: each an ACE object's
    // property list ("class", "group", "properties"), sent with an aceId of the server's
    // ("srv-<connection>-<n>") and the request's aceId as refId. The request is completed once an
    // object referring to each command has come back. Empty: requests are completed at once.
    void setRequestCommands(std::vector<plist::Value> commands);

    // Sync key -> the generation of the last chunk the server accepted for it; a get-anchors
    // request is answered with these anchors of the keys it names.
    std::map<std::string, std::string> syncGenerations() const;
    std::vector<Connection> connections() const;
    // Waits (bounded, for a real exchange with another thread) until pred holds of the connections.
    bool waitFor(const std::function<bool(const std::vector<Connection>&)>& pred, std::chrono::milliseconds limit) const;
    // Called on the connection's thread after each request header and each item.
    using Recorder = std::function<void(const Connection&, const Item* item)>;
    void setRecorder(Recorder recorder);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string certificatePem_;
};

}  // namespace kestros::testing
