/*
 * Holds an HTTP/1.x message head that is either built field by field and serialized, or parsed
 * from bytes as they arrive. appendBytes collects input in pending_ until the blank line that ends
 * the header, hands the block to parseHeaderBlock, and from then on adds to body_. A request's
 * first line goes through parseRequestLine, a response's is checked in place. A parse or size
 * failure is final: it is kept in failed_ and returned by later calls. A separate function maps
 * status codes to short phrases.
 */
#include "kestros/net/HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace kestros::net {
namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

Error malformed(const std::string& what) { return Error(kHttpMessageErrorDomain, kHttpMessageMalformed, what); }

}  // namespace

// Builds a message for sending. receiving_ is turned off, so appendBytes refuses it, and an empty
// path becomes "/" because the request line needs a target.
HttpMessage HttpMessage::request(std::string method, const Url& url, std::string version) {
    HttpMessage m;
    m.isRequest_ = true;
    m.receiving_ = false;
    m.method_ = std::move(method);
    m.target_ = url.path.empty() ? "/" : url.path;
    m.version_ = std::move(version);
    return m;
}

HttpMessage HttpMessage::emptyResponse() { return HttpMessage(); }

HttpMessage HttpMessage::emptyRequest() {
    HttpMessage m;
    // This flag makes parseHeaderBlock read the first line as a request line instead of a status
    // line.
    m.isRequest_ = true;
    return m;
}

// Replaces the value of the first field whose name matches without regard to case, keeping its
// position and spelling; otherwise appends a new field.
void HttpMessage::setHeaderField(const std::string& name, const std::string& value) {
    const std::string key = lower(name);
    for (auto& [n, v] : fields_)
        if (lower(n) == key) {
            v = value;
            return;
        }
    fields_.emplace_back(name, value);
}

// The parser keeps repeated fields as separate entries, so for a repeated name this gives the
// first one received.
std::optional<std::string> HttpMessage::headerField(const std::string& name) const {
    const std::string key = lower(name);
    for (const auto& [n, v] : fields_)
        if (lower(n) == key) return v;
    return std::nullopt;
}

// Produces the first line, the fields and the blank line only; body_ is not included.
std::vector<uint8_t> HttpMessage::serializedMessage() const {
    std::string head;
    if (isRequest_) {
        head = method_ + " " + target_ + " " + version_ + "\r\n";
    } else {
        // Without a received status line one is made from the number alone, such as "HTTP/1.0
        // 200".
        head = (statusLine_.empty() ? "HTTP/1.0 " + std::to_string(status_) : statusLine_) + "\r\n";
    }
    for (const auto& [n, v] : fields_) {
        // A line break or a colon in a name, or a line break in a value, would change how the
        // receiver splits the header, so such a field is skipped.
        if (n.empty() || n.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
            continue;
        head += n + ": " + v + "\r\n";
    }
    head += "\r\n";
    return std::vector<uint8_t>(head.begin(), head.end());
}

// Input may be cut at any point, even inside the terminator. An ok result does not mean the header
// is complete, only that nothing is wrong so far.
Status HttpMessage::appendBytes(std::span<const uint8_t> bytes) {
    if (!receiving_) return Error(kHttpMessageErrorDomain, kHttpMessageNotResponse, "a request takes no received bytes");
    if (failed_) return *failed_;
    if (complete_) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return {};
    }
    // Only the tail of what is held can complete the terminator with the new bytes.
    const size_t searchFrom = pending_.size() >= 3 ? pending_.size() - 3 : 0;
    // searchFrom was taken before this insert grows the buffer. With 100 bytes held that end in CR
    // LF CR, the search starts at 97 and a new LF completes the match there.
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    static const char kEnd[] = "\r\n\r\n";
    auto it = std::search(pending_.begin() + static_cast<long>(searchFrom), pending_.end(), kEnd, kEnd + 4);
    if (it == pending_.end()) {
        if (pending_.size() > kHttpMessageMaxHeaderBytes) {
            failed_ = Error(kHttpMessageErrorDomain, kHttpMessageTooLarge, "header block over 64 KiB");
            pending_.clear();
            return *failed_;
        }
        return {};
    }
    // One large append can bring both an oversized block and its terminator, which the check above
    // does not see. A block of exactly the limit passes.
    if (static_cast<size_t>(it - pending_.begin()) > kHttpMessageMaxHeaderBytes) {
        failed_ = Error(kHttpMessageErrorDomain, kHttpMessageTooLarge, "header block over 64 KiB");
        pending_.clear();
        return *failed_;
    }
    const std::string block(pending_.begin(), it);
    // Whatever follows the four terminator bytes already belongs to the body. It must be copied
    // before pending_ is cleared, since the iterator points into it.
    body_.assign(it + 4, pending_.end());
    pending_.clear();
    pending_.shrink_to_fit();
    if (auto s = parseHeaderBlock(block); !s) {
        failed_ = s.error();
        // Fields read before the bad line are dropped too, so a failed message does not show half
        // a header.
        body_.clear();
        fields_.clear();
        return *failed_;
    }
    complete_ = true;
    return {};
}

// The block comes without its closing blank line, so the last line has no CRLF; a find that
// returns npos there is the normal end, not an error.
Status HttpMessage::parseHeaderBlock(const std::string& block) {
    const size_t lineEnd = block.find("\r\n");
    const std::string line = block.substr(0, lineEnd);
    if (isRequest_) {
        if (auto s = parseRequestLine(line); !s) return s;
    } else if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12 || line[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(line[9])) || !std::isdigit(static_cast<unsigned char>(line[10])) ||
        !std::isdigit(static_cast<unsigned char>(line[11])) || (line.size() > 12 && line[12] != ' '))
        return malformed("not an HTTP/1.x status line");
    if (!isRequest_) {
        statusLine_ = line;
        // The checks above fixed the digits at positions 9 to 11: "HTTP/1.1 404 Not Found" gives
        // 4*100 + 0*10 + 4 = 404.
        status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    }
    size_t pos = lineEnd == std::string::npos ? block.size() : lineEnd + 2;
    while (pos < block.size()) {
        const size_t end = block.find("\r\n", pos);
        const std::string field = block.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? block.size() : end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0) return malformed("malformed header field");
        std::string name = trim(field.substr(0, colon));
        std::string value = trim(field.substr(colon + 1));
        // A request is passed on: a field the serializer would drop or that would split the
        // header block on its way on is refused here.
        if (isRequest_ && (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos ||
                           value.find_first_of("\r\n") != std::string::npos))
            return malformed("malformed header field");
        fields_.emplace_back(std::move(name), std::move(value));
    }
    return {};
}

// Splits at the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which leaves "/a" as
// the target. A third space ends up in the version and fails the comparison below.
Status HttpMessage::parseRequestLine(const std::string& line) {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0 || sp2 == sp1 + 1)
        return malformed("not an HTTP/1.x request line");
    std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1), version = line.substr(sp2 + 1);
    for (unsigned char c : method)
        if (!std::isupper(c) && c != '-' && c != '_') return malformed("not an HTTP/1.x request line");
    for (unsigned char c : target)
        if (c <= ' ' || c == 0x7F) return malformed("not an HTTP/1.x request line");
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return malformed("not an HTTP/1.x request line");
    // The members are set only after all checks have passed, so a refused line leaves them as they
    // were.
    method_ = std::move(method);
    target_ = std::move(target);
    version_ = std::move(version);
    return {};
}

// Looks for the exact code first, then falls back to its class: 308 gives "redirected" and 418
// "client error". A number outside 100 to 599, such as 0, gives an empty string.
std::string localizedStringForStatusCode(int status) {
    switch (status) {
        case 100: return "continue";
        case 101: return "switching protocols";
        case 200: return "no error";
        case 201: return "created";
        case 202: return "accepted";
        case 204: return "no content";
        case 206: return "partial content";
        case 301: return "moved permanently";
        case 302: return "found";
        case 303: return "see other";
        case 304: return "not modified";
        case 307: return "temporarily redirected";
        case 400: return "bad request";
        case 401: return "unauthorized";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 408: return "request timed out";
        case 409: return "conflict";
        case 410: return "no longer exists";
        case 413: return "request too large";
        case 429: return "too many requests";
        case 500: return "internal server error";
        case 501: return "unimplemented";
        case 502: return "bad gateway";
        case 503: return "service unavailable";
        case 504: return "gateway timed out";
        default: break;
    }
    switch (status / 100) {
        case 1: return "informational";
        case 2: return "success";
        case 3: return "redirected";
        case 4: return "client error";
        case 5: return "server error";
        default: return "";
    }
}

}  // namespace kestros::net
