#pragma once
// An HTTP/1.x message built or read in chunks, for protocols that only borrow HTTP's header
// and then stream something else on the same connection: a request is serialised to its header
// block; a response (or a request read off a connection, from emptyRequest) takes received bytes
// as they come, says when its header block is complete and keeps what followed the block as its
// body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::net {

inline constexpr char kHttpMessageErrorDomain[] = "kestros.net.http-message";
enum HttpMessageError : int64_t {
    kHttpMessageMalformed = 1,  // not an HTTP/1.x status line or a field without a colon
    kHttpMessageTooLarge = 2,   // header block over kHttpMessageMaxHeaderBytes
    kHttpMessageNotResponse = 3,  // bytes given to a request made to be sent
};
inline constexpr size_t kHttpMessageMaxHeaderBytes = 64 * 1024;

class HttpMessage {
public:
    // A request: "<method> <url's path> <version>".
    static HttpMessage request(std::string method, const Url& url, std::string version = "HTTP/1.0");
    // An empty response that fills from appendBytes.
    static HttpMessage emptyResponse();
    // An empty request that fills from appendBytes: "<method> <target> HTTP/1.x", then fields.
    static HttpMessage emptyRequest();

    bool isRequest() const { return isRequest_; }

    // Fields keep the order they were set in; setting a name again replaces its value.
    void setHeaderField(const std::string& name, const std::string& value);
    std::optional<std::string> headerField(const std::string& name) const;  // case-insensitive
    const HeaderFields& headerFields() const { return fields_; }

    // The request line, the fields and the empty line. A field whose name or value would split
    // the header block is left out.
    std::vector<uint8_t> serializedMessage() const;

    // Receiving side. An error once the bytes cannot be an HTTP/1.x header; the message takes no
    // more bytes after that.
    Status appendBytes(std::span<const uint8_t> bytes);
    bool isHeaderComplete() const { return complete_; }
    int statusCode() const { return status_; }
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    const std::string& statusLine() const { return statusLine_; }
    // What came after the header block.
    const std::vector<uint8_t>& body() const { return body_; }

private:
    HttpMessage() = default;
    Status parseHeaderBlock(const std::string& block);
    Status parseRequestLine(const std::string& line);

    bool isRequest_ = false;
    bool receiving_ = true;  // fills from appendBytes
    std::string method_;
    std::string target_;
    std::string version_;
    HeaderFields fields_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> body_;
    bool complete_ = false;
    std::optional<Error> failed_;
    int status_ = 0;
    std::string statusLine_;
};

// The usual English reason text of a status ("not found" for 404), lower case; "server error"
// or the like for an unknown code of a known class, "" for anything else.
std::string localizedStringForStatusCode(int status);

}  // namespace kestros::net
