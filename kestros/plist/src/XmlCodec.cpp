// XML property lists. Reading: a scanner for the subset that property-list writers produce
// (UTF-8, comments, a document type without internal subset, the predefined and character
// references) makes the values itself; whatever it does not accept (anything else XML allows,
// and every malformed document) is read again by expat, which gives the error. The scanner
// accepts only what expat accepts, with the same events, so both give the same value.

#include <expat.h>

#include <strings.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "Internal.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist {

namespace {

constexpr size_t kDataLineLength = 68;

// ---------------------------------------------------------------- writer

class XmlWriter {
public:
    // put() returns false only after setting error_, so dereferencing it here is sound. The result
    // is moved out and error_ is not reset, so a writer serves one call.
    Result<std::string> run(const Value& v) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        if (!put(v, 0)) return std::move(*error_);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    bool fail(ErrorCode code, std::string message) {
        error_ = makeError(code, "XML property list: " + message);
        return false;
    }

    void indent(int depth) { out_.append(static_cast<size_t>(depth), '\t'); }

    // Appends s to out_ as element text. Quotes stay as they are because the writer puts caller
    // strings into text content, not into attributes. Escaping '>' also keeps "]]>" out of the
    // text, which XML forbids there. Bytes from 0x80 up pass through unchanged, so s has to be
    // UTF-8 already.
    bool escaped(std::string_view s) {
        for (char c : s) {
            auto u = static_cast<unsigned char>(c);
            switch (c) {
                case '&': out_ += "&amp;"; break;
                case '<': out_ += "&lt;"; break;
                case '>': out_ += "&gt;"; break;
                case '\r': out_ += "&#13;"; break;  // parsers would fold a raw CR into LF
                default:
                    if (u < 0x20 && c != '\t' && c != '\n')
                        return fail(ErrorCode::Unsupported, "string holds control character " + std::to_string(u) +
                                                                ", which XML cannot carry");
                    out_ += c;
            }
        }
        return true;
    }

    // escape is set for caller-supplied strings, that is <string> values and dictionary keys.
    // Numbers, dates and the fixed "CF$UID" key are written as they are. Without escape this
    // cannot fail.
    bool leaf(const char* tag, std::string_view text, int depth, bool escape = false) {
        indent(depth);
        out_ += '<';
        out_ += tag;
        out_ += '>';
        if (escape) {
            if (!escaped(text)) return false;
        } else {
            out_ += text;
        }
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
        return true;
    }

    // Writes v and, through recursion, what it contains. On false, out_ holds a partial document
    // that run() drops in favour of error_.
    bool put(const Value& v, int depth) {
        switch (v.type()) {
            case Type::Null: return fail(ErrorCode::Unsupported, "the null object has no XML form");
            case Type::Bool:
                indent(depth);
                out_ += v.boolValue() ? "<true/>\n" : "<false/>\n";
                return true;
            case Type::Number:
                if (isFloatKind(v.numberKind())) return leaf("real", detail::formatReal(v.asDouble()), depth);
                // The signedness has to be chosen first: a value above INT64_MAX fits only the
                // unsigned conversion, a negative one only the signed.
                return leaf("integer",
                            isUnsignedKind(v.numberKind()) ? std::to_string(v.asUInt64()) : std::to_string(v.asInt64()),
                            depth);
            case Type::String: return leaf("string", v.stringValue(), depth, true);
            case Type::Date: return leaf("date", detail::isoDate(v.dateValue()), depth);
            case Type::Uid:
                indent(depth);
                out_ += "<dict>\n";
                // The results of these two calls can be ignored, since leaf() without escape has
                // no failing path.
                leaf("key", "CF$UID", depth + 1);
                leaf("integer", std::to_string(v.uidValue()), depth + 1);
                indent(depth);
                out_ += "</dict>\n";
                return true;
            case Type::Data: {
                const auto& d = v.dataValue();
                indent(depth);
                out_ += "<data>\n";
                out_ += detail::base64Encode(d.data(), d.size(), kDataLineLength, std::string(depth, '\t'));
                indent(depth);
                out_ += "</data>\n";
                return true;
            }
            case Type::Array:
            case Type::Dictionary: {
                const char* tag = v.isArray() ? "array" : "dict";
                // The outermost container has depth 0, so kMaxDepth nested containers pass and one
                // more fails. With a limit of 3, depths 0, 1 and 2 are written. XmlReader::start()
                // applies the same limit, so the two checks must change together. Empty containers
                // count too.
                if (depth >= kMaxDepth) {
                    error_ = makeError(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
                    return false;
                }
                indent(depth);
                // An empty container becomes a single tag such as <array/>, which the reader
                // treats as a start directly followed by an end.
                if (v.size() == 0) {
                    out_ += '<';
                    out_ += tag;
                    out_ += "/>\n";
                    return true;
                }
                out_ += '<';
                out_ += tag;
                out_ += ">\n";
                if (v.isArray()) {
                    for (const auto& e : v.elements())
                        if (!put(e, depth + 1)) return false;
                } else {
                    for (const auto& [k, e] : v.entries()) {
                        if (!leaf("key", k, depth + 1, true) || !put(e, depth + 1)) return false;
                    }
                }
                indent(depth);
                out_ += "</";
                out_ += tag;
                out_ += ">\n";
                return true;
            }
        }
        return true;
    }

    std::string out_;
    std::optional<Error> error_;
};

// ---------------------------------------------------------------- reader

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

// Accepts an optional sign, then decimal digits or 0x and hex digits, so "-0x10" gives -16. The
// sign is taken off first because from_chars reads neither '+' nor "0x", and a minus sign not for
// an unsigned type. The whole trimmed text must be used up: "12a", an empty text and a magnitude
// past 64 bits all give nullopt.
std::optional<Value> parseInteger(std::string_view t) {
    t = trim(t);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays in base 10, where parsing
    // stops at the 'x' and the text is refused.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    // Passing the uint64_t keeps the upper half of the unsigned range, so 18446744073709551615 is
    // read without loss.
    if (!negative) return Value::integer(magnitude);
    // The magnitude of a negative number may be one more than INT64_MAX. For
    // "-9223372036854775808" it is 2^63; 0 - 2^63 wraps to 2^63 in unsigned arithmetic, and the
    // cast turns that into INT64_MIN. Negating a signed value instead would overflow.
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return Value::integer(static_cast<int64_t>(0 - magnitude));
}

std::optional<double> parseReal(std::string_view t) {
    t = trim(t);
    // Ordinary numbers are settled here without building the lower-case copy below. A text that
    // fails here goes on through the slower steps, where "1.5x" or "1e999" fails again and gives
    // nullopt.
    if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '.')) {
        double d = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return d;
    }
    std::string lower;
    for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
        return std::numeric_limits<double>::infinity();
    if (lower == "-inf" || lower == "-infinity") return -std::numeric_limits<double>::infinity();
    // from_chars does not take a leading '+', so "+1.5" skips the first attempt, matches none of
    // the names above and is parsed here as "1.5".
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return d;
}

class XmlScanner;

// Values are made in an arena for the document, as the binary reader does; the stacks hold
// uncounted references into it until the containers are made.
class XmlReader {
    using Access = detail::ValueAccess;
    using Raw = Access::Raw;

public:
    // size is the length of the document text; it is handed to the arena as a hint taken from the
    // input. A reader keeps the state of one parse, so each attempt needs a new one.
    explicit XmlReader(size_t size) : arena_(size) {}

    // Drives the parser, whose callbacks end up in start(), characters() and end(). Those record a
    // refusal in error_, while errors in the XML itself show up in status.
    Result<Value> runExpat(std::string_view text) {
        parser_ = XML_ParserCreate("UTF-8");
        if (!parser_) return makeError(ErrorCode::Corrupt, "XML property list: cannot create a parser");
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlReader::onStart, &XmlReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlReader::onText);
        XML_SetEntityDeclHandler(parser_, &XmlReader::onEntityDecl);
        // Feed in bounded pieces: XML_Parse takes an int length.
        const size_t kChunk = size_t(1) << 30;
        size_t pos = 0;
        XML_Status status = XML_STATUS_OK;
        // The body runs at least once, so an empty text still reaches expat as a final piece of
        // length 0 and is reported as an error. last is true just for the piece that ends the
        // text.
        do {
            size_t n = std::min(kChunk, text.size() - pos);
            bool last = pos + n == text.size();
            status = XML_Parse(parser_, text.data() + pos, static_cast<int>(n), last);
            pos += n;
        } while (status == XML_STATUS_OK && pos < text.size());
        // error_ comes first: when a handler has stopped the parser, XML_Parse fails as well, but
        // its own code says merely that parsing was aborted.
        std::optional<Error> failure = error_;
        if (!failure && status != XML_STATUS_OK)
            failure = makeError(ErrorCode::Corrupt, "XML property list line " + std::to_string(line()) + ": " +
                                                        XML_ErrorString(XML_GetErrorCode(parser_)));
        // The message above needs the parser for its line number and error code, so it is built
        // before the parser is freed.
        XML_ParserFree(parser_);
        if (failure) return *failure;
        if (!done_) return makeError(ErrorCode::Corrupt, "XML property list: no value inside <plist>");
        return arena_.finish(result_);
    }

    // nullopt when the scanner does not take the document (expat must read it).
    std::optional<Value> runScanner(std::string_view text);

private:
    // The scanner calls start() and end() like the expat callbacks do, but appends leaf text
    // straight to text_ and looks at stack_, error_ and done_.
    friend class XmlScanner;
    // Kind says how a frame takes its content, Tag which element it is. All elements without
    // children, <key> included, share Kind::Leaf.
    enum class Kind : uint8_t { Plist, Array, Dict, Leaf };
    // The order must match the names array in tagName(), which is indexed by the enumerator's
    // value.
    enum class Tag : uint8_t { Plist, Array, Dict, Key, String, Integer, Real, True, False, Date, Data };
    static constexpr size_t kNoKey = SIZE_MAX;
    // Containers gather their elements on shared stacks (values_, entries_) from `base` on; a
    // dictionary's key waits in entries_ (at `key`) for its value.
    struct Frame {
        Kind kind;
        Tag tag;
        bool hasValue = false;
        // An index and not a pointer, because the shared stacks may reallocate while children are
        // added.
        size_t base = 0;
        // Set from the end of a <key> until its value is complete, and kNoKey otherwise. This is
        // how start() tells whether a key or a value must come next.
        size_t key = kNoKey;
    };

    static const char* tagName(Tag t) {
        static const char* names[] = {"plist", "array", "dict", "key", "string", "integer",
                                      "real", "true", "false", "date", "data"};
        return names[static_cast<int>(t)];
    }

    // The first letter picks the few names worth comparing. Matching is case-sensitive, and
    // "plist" is absent on purpose of the check in start(): a <plist> below the root counts as an
    // unknown element.
    static std::optional<Tag> tagOf(std::string_view n) {
        switch (n.empty() ? 0 : n[0]) {
            case 'a': if (n == "array") return Tag::Array; break;
            case 'd':
                if (n == "dict") return Tag::Dict;
                if (n == "date") return Tag::Date;
                if (n == "data") return Tag::Data;
                break;
            case 'k': if (n == "key") return Tag::Key; break;
            case 's': if (n == "string") return Tag::String; break;
            case 'i': if (n == "integer") return Tag::Integer; break;
            case 'r': if (n == "real") return Tag::Real; break;
            case 't': if (n == "true") return Tag::True; break;
            case 'f': if (n == "false") return Tag::False; break;
            default: break;
        }
        return std::nullopt;
    }

    unsigned long line() const { return parser_ ? XML_GetCurrentLineNumber(parser_) : 0; }

    // Under the scanner the message is never shown: expat reads the document again.
    void fail(ErrorCode code, const std::string& message) {
        // The first failure wins; a later one could be a mere consequence of it.
        if (!error_) error_ = makeError(code, "XML property list line " + std::to_string(line()) + ": " + message);
        // XML_FALSE makes the stop final, so the current XML_Parse call returns an error and the
        // feeding loop ends.
        if (parser_) XML_StopParser(parser_, XML_FALSE);
    }

    static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
        // Property lists never declare entities; refusing them rules out expansion bombs.
        static_cast<XmlReader*>(self)->fail(ErrorCode::Unsupported, "entity declarations are not allowed");
    }

    static void onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
        std::optional<std::string_view> version;
        // expat passes names and values in turn, ended by a null pointer, hence the step of two.
        for (size_t i = 0; attrs[i]; i += 2)
            if (std::strcmp(attrs[i], "version") == 0) version = attrs[i + 1];
        static_cast<XmlReader*>(self)->start(name, version);
    }
    static void onEnd(void* self, const XML_Char*) { static_cast<XmlReader*>(self)->end(); }
    static void onText(void* self, const XML_Char* s, int len) {
        static_cast<XmlReader*>(self)->characters(std::string_view(s, static_cast<size_t>(len)));
    }

    // version: the element's "version" attribute (only the root's is looked at).
    void start(std::string_view name, std::optional<std::string_view> version) {
        // expat may still deliver a few callbacks after XML_StopParser, so each event handler has
        // to ignore events once an error is set.
        if (error_) return;
        if (stack_.empty()) {
            if (done_ || name != "plist") return fail(ErrorCode::Corrupt, "root element <" + std::string(name) + "> is not <plist>");
            // A root without a version attribute is accepted.
            if (version && *version != "1.0")
                return fail(ErrorCode::Unsupported, "plist version " + std::string(*version));
            stack_.push_back(Frame{Kind::Plist, Tag::Plist});
            return;
        }
        Frame& parent = stack_.back();
        if (parent.kind == Kind::Leaf)
            return fail(ErrorCode::Corrupt, "<" + std::string(name) + "> inside <" + tagName(parent.tag) + ">");
        if (parent.kind == Kind::Plist && parent.hasValue)
            return fail(ErrorCode::Corrupt, "more than one value inside <plist>");
        // Inside a dictionary, keys and values must alternate. parent.key holds that state, so two
        // keys in a row and a value without a key are both caught when the element starts.
        if (parent.kind == Kind::Dict) {
            bool isKey = name == "key";
            if (isKey && parent.key != kNoKey) return fail(ErrorCode::Corrupt, "<key> follows a <key>");
            if (!isKey && parent.key == kNoKey)
                return fail(ErrorCode::Corrupt, "dictionary value <" + std::string(name) + "> without a <key>");
        } else if (name == "key") {
            return fail(ErrorCode::Corrupt, "<key> outside a dictionary");
        }
        auto tag = tagOf(name);
        if (!tag) return fail(ErrorCode::Corrupt, "unknown element <" + std::string(name) + ">");
        Kind kind = *tag == Tag::Array ? Kind::Array : *tag == Tag::Dict ? Kind::Dict : Kind::Leaf;
        // The <plist> frame is on the stack too, so its size equals the number of the container
        // being opened, counted from 1. That allows kMaxDepth containers, the same as the writer's
        // check.
        if (kind != Kind::Leaf && stack_.size() > static_cast<size_t>(kMaxDepth))
            return fail(ErrorCode::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth));
        Frame f{kind, *tag};
        // Whatever lies on the stack now belongs to outer containers; the children of this one are
        // added from here on.
        if (kind == Kind::Array) f.base = values_.size();
        if (kind == Kind::Dict) f.base = entries_.size();
        // One buffer serves all leaves because they cannot nest. It is cleared here so that
        // nothing from an earlier leaf gets into this one.
        if (kind == Kind::Leaf) text_.clear();
        // The push may reallocate stack_, so parent must not be used after it.
        stack_.push_back(f);
    }

    static bool blank(std::string_view s) {
        for (char c : s)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
        return true;
    }

    // expat may split one run of text over several calls, so leaf text is appended and converted
    // in end(). Between other elements only white space is allowed.
    void characters(std::string_view s) {
        if (error_ || stack_.empty()) return;
        Frame& f = stack_.back();
        if (f.kind == Kind::Leaf) {
            text_.append(s);
        } else if (!blank(s)) {
            fail(ErrorCode::Corrupt,
                 "text \"" + std::string(trim(s).substr(0, 20)) + "\" inside <" + tagName(f.tag) + ">");
        }
    }

    // Turns the finished element into a value and gives it to its parent. Containers copy their
    // children from the shared stacks into an arena node of the exact size, then cut the stack
    // back to base, which leaves the outer containers' elements untouched.
    void end() {
        // This check also protects the stack: a start() that failed pushed no frame, so its end
        // event would otherwise pop the frame of an enclosing element.
        if (error_) return;
        // The frame is copied and popped first, so that stack_.back() below is the parent.
        Frame f = stack_.back();
        stack_.pop_back();
        Raw v;
        switch (f.kind) {
            case Kind::Plist:
                if (!f.hasValue) return fail(ErrorCode::Corrupt, "no value inside <plist>");
                done_ = true;
                return;
            case Kind::Array: {
                size_t n = values_.size() - f.base;
                auto* node = arena_.array(n);
                Value* el = Access::elementsOf(node);
                for (size_t i = 0; i < n; ++i) Access::place(el + i, values_[f.base + i]);
                values_.resize(f.base);
                v = Access::rawNode(Type::Array, node);
                break;
            }
            case Kind::Dict: {
                // A key was read but the dictionary ended before a value came.
                if (f.key != kNoKey)
                    return fail(ErrorCode::Corrupt, "<key>" + entries_[f.key].first + "</key> without a value");
                // For <dict><key>a</key><dict><key>b</key><integer>1</integer></dict></dict> the
                // inner base is 1, as "a" waits at index 0. The inner end takes 2 - 1 = 1 entry,
                // cuts entries_ back to size 1, and its value then goes into entries_[0].second.
                size_t n = entries_.size() - f.base;
                auto* node = arena_.dictionary(n);
                Entry* en = Access::entriesOf(node);
                for (size_t i = 0; i < n; ++i) {
                    en[i].first = std::move(entries_[f.base + i].first);
                    Access::place(&en[i].second, entries_[f.base + i].second);
                }
                entries_.resize(f.base);
                // Must come after all entries are in place and before the UID test, which reads
                // node->n and not the local n because repeated keys may leave fewer entries.
                Access::Arena::finishDictionary(node);
                v = Access::rawNode(Type::Dictionary, node);
                // A dictionary that ends up holding only an integer "CF$UID" is how a UID is written,
                // also when the key came more than once, so that what is read writes back the same.
                if (node->n == 1 && en[0].first == "CF$UID") {
                    const Value& uid = en[0].second;
                    if (uid.isNumber() && !isFloatKind(uid.numberKind())) v = Access::raw(Value::uid(uid.asUInt64()));
                }
                break;
            }
            case Kind::Leaf:
                if (f.tag == Tag::Key) {
                    // start() lets <key> through only inside a dictionary, so the frame below is
                    // that dictionary. The index is taken before the append and is therefore the
                    // new entry's position; the empty Raw is replaced when the value ends.
                    Frame& dict = stack_.back();
                    dict.key = entries_.size();
                    entries_.emplace_back(std::move(text_), Raw{});
                    // A moved-from string has an unspecified content, so it is cleared explicitly.
                    text_.clear();
                    return;
                }
                if (!leafValue(f.tag, v)) return;
                break;
        }
        Frame& parent = stack_.back();
        switch (parent.kind) {
            case Kind::Plist:
                result_ = v;
                parent.hasValue = true;
                break;
            case Kind::Array: values_.push_back(v); break;
            case Kind::Dict:
                // The key is addressed by its index, as nested dictionaries may have moved the
                // storage of entries_ since it was added. Resetting key lets the next <key> in.
                entries_[parent.key].second = v;
                parent.key = kNoKey;
                break;
            // Cannot occur, since start() refuses any element inside a leaf.
            case Kind::Leaf: break;
        }
    }

    // Converts text_ according to tag. fail() returns void, so the comma expressions below record
    // the error and yield false in one statement.
    bool leafValue(Tag tag, Raw& v) {
        switch (tag) {
            case Tag::String:
                // String text is kept exactly, white space included; numbers and dates are trimmed
                // before they are parsed.
                v = Access::rawNode(Type::String, arena_.string(std::move(text_)));
                text_.clear();
                return true;
            case Tag::True:
            case Tag::False:
                // <true></true> with nothing but white space between the tags is accepted like
                // <true/>.
                if (!blank(text_)) return fail(ErrorCode::Corrupt, std::string("text inside <") + tagName(tag) + "/>"), false;
                v = Access::raw(Value(tag == Tag::True));
                return true;
            case Tag::Integer: {
                auto n = parseInteger(text_);
                if (!n) return fail(ErrorCode::Corrupt, "bad integer \"" + std::string(trim(text_).substr(0, 40)) + "\""), false;
                v = Access::raw(*n);
                return true;
            }
            case Tag::Real: {
                auto d = parseReal(text_);
                if (!d) return fail(ErrorCode::Corrupt, "bad real \"" + std::string(trim(text_).substr(0, 40)) + "\""), false;
                v = Access::raw(Value(*d));
                return true;
            }
            case Tag::Date: {
                auto d = detail::parseIsoDate(trim(text_));
                if (!d) return fail(ErrorCode::Corrupt, "bad date \"" + std::string(trim(text_).substr(0, 40)) + "\""), false;
                v = Access::raw(Value::date(*d));
                return true;
            }
            // Only Data is left here: end() handles keys before calling, and containers never get
            // this far.
            default: {  // data
                auto b = detail::base64Decode(text_);
                if (!b) return fail(ErrorCode::Corrupt, "bad base64 in <data>"), false;
                v = Access::rawNode(Type::Data, arena_.data(std::move(*b)));
                return true;
            }
        }
    }

    // Stays null when the scanner drives the reader; line() and fail() depend on that.
    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    std::vector<Raw> values_;
    std::vector<std::pair<std::string, Raw>> entries_;
    std::string text_;
    Raw result_;
    Access::Arena arena_;
    // Set when <plist> closes with a value in it; result_ is meaningful only then.
    bool done_ = false;
    std::optional<Error> error_;
};

// ---------------------------------------------------------------- scanner

// Bytes of text content that need a closer look: markup, references, line ends, control
// characters, "]]>" and multi-byte UTF-8.
constexpr std::array<uint8_t, 256> kTextSpecial = [] {
    // Bytes with a zero entry can be copied in blocks. Tab and LF need no change and count as
    // plain. '>' is plain too, because it matters only as the end of "]]>", which is caught at its
    // first ']'.
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c < 0x20 && c != '\t' && c != '\n') || c == '<' || c == '&' || c == ']' || c >= 0x80;
    return t;
}();

// Covers the characters inside a name. Digits, '-' and '.' are included although a name cannot
// begin with them; name() tests for that separately.
constexpr std::array<uint8_t, 256> kNameChar = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-' || c == '.';
    return t;
}();

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Length of the well-formed UTF-8 sequence of an XML character at p (p[0] >= 0x80), 0 if there is
// none: overlong forms, surrogates, U+FFFE, U+FFFF and code points past U+10FFFF are refused.
size_t utf8CharLength(const char* p, const char* end) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
    // Tests the bound before reading the byte. lo and hi narrow the second byte where the lead
    // byte alone does not rule out a bad code point.
    auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return p + i < end && b(i) >= lo && b(i) <= hi;
    };
    unsigned c = b(0);
    // 0x80 to 0xBF are continuation bytes without a lead byte; 0xC0 and 0xC1 could only start
    // overlong forms of ASCII.
    if (c < 0xC2) return 0;
    if (c < 0xE0) return cont(1) ? 2 : 0;
    if (c < 0xF0) {
        // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F
        // would be a surrogate: ED A0 80 would stand for U+D800.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (!cont(1, lo, hi) || !cont(2)) return 0;
        // EF BF BE and EF BF BF are U+FFFE and U+FFFF. Both bytes are known to be in range from
        // the checks before.
        if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;
        return 3;
    }
    if (c < 0xF5) {
        // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F
        // would pass U+10FFFF.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Does not check cp; reference() has already excluded surrogates and values past U+10FFFF. U+20AC,
// for example, becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the last six
// 0x2C.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks the document once and hands the reader the events expat would. Every step returns
// false when the document leaves the subset or is malformed; then nothing it made is kept.
class XmlScanner {
public:
    // Names and attribute values are kept as views into text, so the text must outlive the scan.
    XmlScanner(XmlReader& reader, std::string_view text)
        : r_(reader), p_(text.data()), end_(text.data() + text.size()) {}

    bool run() {
        if (!declaration() || !misc(true)) return false;
        // A byte order mark ends the scan here too, as its first byte is not '<'; expat then reads
        // the document.
        if (p_ == end_ || *p_ != '<') return false;
        if (!content()) return false;
        // Nothing may follow the root element but white space and comments, and the reader must
        // have completed a value.
        return misc(false) && p_ == end_ && !r_.error_ && r_.done_;
    }

private:
    bool at(std::string_view s) const {
        return size_t(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }
    bool spaces() {
        const char* start = p_;
        while (p_ < end_ && isSpace(*p_)) ++p_;
        return p_ != start;
    }
    // ASCII names only; others go to expat.
    std::string_view name() {
        // Returns an empty view without moving p_ when no name starts here. A non-ASCII character
        // ends the name, and the caller then fails on that byte.
        const char* start = p_;
        if (p_ == end_ || !kNameChar[static_cast<unsigned char>(*p_)] || *p_ == '-' || *p_ == '.' ||
            (*p_ >= '0' && *p_ <= '9'))
            return {};
        while (p_ < end_ && kNameChar[static_cast<unsigned char>(*p_)]) ++p_;
        return {start, size_t(p_ - start)};
    }
    // A quoted literal whose characters are all XML characters (none of `refused`).
    bool literal(std::string_view& value, std::string_view refused = {}) {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
        char q = *p_++;
        const char* start = p_;
        while (p_ < end_ && *p_ != q) {
            // p_[-1] is the last byte of the character just passed. For a multi-byte character it
            // is 0x80 or above, so it cannot match the ASCII characters in refused.
            if (!character() || refused.find(p_[-1]) != std::string_view::npos) return false;
        }
        if (p_ == end_) return false;
        value = {start, size_t(p_ - start)};
        ++p_;
        return true;
    }
    // Steps over one XML character.
    bool character() {
        // The caller must have checked that p_ is before end_. A malformed sequence has length 0,
        // which leaves p_ in place and returns false.
        auto c = static_cast<unsigned char>(*p_);
        if (c >= 0x80) {
            size_t n = utf8CharLength(p_, end_);
            p_ += n;
            return n != 0;
        }
        ++p_;
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }

    // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"]?>, only at the very start.
    bool declaration() {
        if (!at("<?xml")) return true;
        p_ += 5;
        // Without this, "<?xml-stylesheet" would be taken for a declaration.
        if (p_ == end_ || !isSpace(*p_)) return false;
        // These flags enforce the order XML demands: version first, then encoding, then
        // standalone, the last two optional and at most once.
        bool first = true, sawEncoding = false, sawStandalone = false;
        for (;;) {
            bool space = spaces();
            if (at("?>")) {
                p_ += 2;
                // first is still true when no version was given, which makes the declaration
                // invalid.
                return !first;
            }
            if (!space) return false;
            std::string_view key = name(), value;
            spaces();
            if (p_ == end_ || *p_++ != '=') return false;
            spaces();
            if (!literal(value)) return false;
            if (first) {
                if (key != "version" || value != "1.0") return false;
                first = false;
            } else if (key == "encoding" && !sawEncoding && !sawStandalone) {
                if (value.size() != 5 || strncasecmp(value.data(), "utf-8", 5) != 0) return false;
                sawEncoding = true;
            } else if (key == "standalone" && !sawStandalone) {
                if (value != "yes" && value != "no") return false;
                sawStandalone = true;
            } else {
                return false;
            }
        }
    }

    bool comment() {
        p_ += 4;  // "<!--"
        for (;;) {
            if (p_ == end_) return false;
            // XML allows "--" in a comment only as part of its end, so "<!-- a -- b -->" is
            // refused. Nothing is reported to the reader, as expat has no comment handler set
            // either.
            if (*p_ == '-' && p_ + 1 < end_ && p_[1] == '-') {
                if (p_ + 2 == end_ || p_[2] != '>') return false;
                p_ += 3;
                return true;
            }
            if (!character()) return false;
        }
    }

    // <!DOCTYPE name [SYSTEM "..." | PUBLIC "..." "..."]>, without an internal subset.
    bool doctype() {
        p_ += 9;  // "<!DOCTYPE"
        // The name is only required to be there. Whether the root element is <plist> is decided in
        // start().
        if (!spaces() || name().empty()) return false;
        bool space = spaces();
        std::string_view v;
        // A keyword needs white space before it. The identifiers are checked for form and
        // otherwise ignored.
        if (space && at("SYSTEM")) {
            p_ += 6;
            if (!spaces() || !literal(v) || !systemId(v)) return false;
            spaces();
        } else if (space && at("PUBLIC")) {
            p_ += 6;
            if (!spaces() || !literal(v) || !publicId(v) || !spaces() || !literal(v) || !systemId(v)) return false;
            spaces();
        }
        // A '[' that opens an internal subset ends up here and sends the document to expat, where
        // entity declarations are refused.
        if (p_ == end_ || *p_ != '>') return false;
        ++p_;
        return true;
    }

    static bool publicId(std::string_view v) {
        for (char c : v)
            if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(" \r\n-'()+,./:=?;!*#@$_%", c) == nullptr)
                return false;
        return true;
    }
    // Printable ASCII without a fragment: what is left goes to expat, whatever it makes of it.
    static bool systemId(std::string_view v) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative
        // or above 0x7E.
        for (char c : v)
            if (c < 0x21 || c > 0x7E || c == '#') return false;
        return true;
    }

    // White space and comments around the root element (and one document type before it).
    bool misc(bool beforeRoot) {
        bool sawDoctype = false;
        for (;;) {
            spaces();
            if (at("<!--")) {
                if (!comment()) return false;
            } else if (beforeRoot && !sawDoctype && at("<!DOCTYPE")) {
                if (!doctype()) return false;
                sawDoctype = true;
            } else {
                // Any other byte ends the section, for run() to judge. A processing instruction, a
                // second document type or one after the root gives false.
                return !at("<?") && !at("<!");
            }
        }
    }

    // A reference after '&', appended to text_ (the predefined entities and character references).
    bool reference(std::string& out) {
        // The window of 12 bytes starts at '&' and holds the longest form without leading zeros,
        // "&#x10FFFF;", which has 10. Longer spellings go to expat.
        const char* semi = static_cast<const char*>(std::memchr(p_, ';', std::min<size_t>(end_ - p_, 12)));
        if (!semi) return false;
        std::string_view ref(p_ + 1, size_t(semi - p_ - 1));
        p_ = semi + 1;
        if (ref == "amp") return out += '&', true;
        if (ref == "lt") return out += '<', true;
        if (ref == "gt") return out += '>', true;
        if (ref == "quot") return out += '"', true;
        if (ref == "apos") return out += '\'', true;
        if (ref.size() < 2 || ref[0] != '#') return false;
        int base = 10;
        ref.remove_prefix(1);
        // Only a lower-case 'x' marks hexadecimal. "&#X41;" stays in base 10 and fails at the 'X'.
        if (ref[0] == 'x') {
            base = 16;
            ref.remove_prefix(1);
        }
        uint32_t cp = 0;
        auto res = std::from_chars(ref.data(), ref.data() + ref.size(), cp, base);
        if (ref.empty() || res.ec != std::errc() || res.ptr != ref.data() + ref.size() || ref[0] == '+' ||
            ref[0] == '-')
            return false;
        // These are the code points XML 1.0 allows; a reference cannot bring in others, so "&#0;"
        // is refused.
        bool valid = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!valid) return false;
        // Appended directly, past the line-end folding in text(). This is why a CR that the writer
        // stored as "&#13;" comes back as a CR.
        appendUtf8(out, cp);
        return true;
    }

    // Character data up to the next '<', handed on as expat would: line ends folded to LF,
    // references replaced.
    bool text() {
        XmlReader::Frame& f = r_.stack_.back();
        if (f.kind != XmlReader::Kind::Leaf) {
            // Between elements only white space may stand; anything else is the reader's error.
            spaces();
            return p_ < end_ && *p_ == '<';
        }
        std::string& out = r_.text_;
        const char* run = p_;
        for (;;) {
            while (p_ < end_ && !kTextSpecial[static_cast<unsigned char>(*p_)]) ++p_;
            // Copies the plain bytes gathered so far before the special byte is looked at; run is
            // set anew after each special case.
            out.append(run, size_t(p_ - run));
            // The text ended inside an open element, so the document is incomplete.
            if (p_ == end_) return false;
            char c = *p_;
            if (c == '<') return true;
            if (c == '&') {
                if (!reference(out)) return false;
            } else if (c == '\r') {
                // "\r\n" and a lone "\r" both become one "\n", so "a\r\nb\rc" is stored as
                // "a\nb\nc".
                out += '\n';
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
            } else if (c == ']') {
                if (at("]]>")) return false;
                out += c;
                ++p_;
            } else {
                const char* start = p_;
                if (!character()) return false;
                out.append(start, size_t(p_ - start));
            }
            run = p_;
        }
    }

    // A start tag after '<'; its attributes are checked, and only "version" kept.
    bool startTag() {
        ++p_;
        std::string_view tag = name();
        if (tag.empty()) return false;
        std::optional<std::string_view> version;
        // Needed to find repeated attributes, which XML forbids. An element with more than eight
        // goes to expat.
        std::string_view seen[8];
        size_t count = 0;
        for (;;) {
            bool space = spaces();
            if (p_ == end_) return false;
            if (*p_ == '>' || *p_ == '/') break;
            if (!space) return false;
            std::string_view key = name(), value;
            if (key.empty()) return false;
            spaces();
            if (p_ == end_ || *p_++ != '=') return false;
            spaces();
            // '<' is not allowed in an attribute value, and '&' would need a reference replaced,
            // while value is a plain view into the text.
            if (!literal(value, "<&")) return false;
            if (count == std::size(seen)) return false;
            for (size_t i = 0; i < count; ++i)
                if (seen[i] == key) return false;
            seen[count++] = key;
            if (key == "version") version = value;
        }
        bool empty = *p_ == '/';
        if (empty && (p_ + 1 == end_ || p_[1] != '>')) return false;
        p_ += empty ? 2 : 1;
        // Called once the whole tag has been checked, so the reader gets no event for a malformed
        // tag.
        r_.start(tag, version);
        if (r_.error_) return false;
        // An empty element produces both events at once and never enters open_. For <plist/> as
        // the root, end() then reports the missing value.
        if (empty) {
            r_.end();
            return !r_.error_;
        }
        open_.push_back(tag);
        return true;
    }

    bool endTag() {
        p_ += 2;
        std::string_view tag = name();
        spaces();
        // The comparison with open_ is needed because the reader's end() gets no name and would
        // close whatever is on top.
        if (tag.empty() || p_ == end_ || *p_ != '>' || open_.empty() || open_.back() != tag) return false;
        ++p_;
        open_.pop_back();
        r_.end();
        return !r_.error_;
    }

    bool content() {
        // The first tag is the root. The loop ends when open_ is empty again, which is at once for
        // a root such as <plist/>.
        if (!startTag()) return false;
        while (!open_.empty()) {
            if (p_ == end_) return false;
            if (*p_ != '<') {
                if (!text()) return false;
                continue;
            }
            if (p_ + 1 == end_) return false;
            char c = p_[1];
            if (c == '/') {
                if (!endTag()) return false;
            } else if (c == '!') {
                // Text before and after a comment in a leaf is joined, as text_ is cleared only
                // when a leaf starts. CDATA sections also begin with "<!" and are left to expat.
                if (!at("<!--") || !comment()) return false;
            } else if (c == '?') {
                return false;
            } else if (!startTag()) {
                return false;
            }
        }
        return true;
    }

    XmlReader& r_;
    const char* p_;
    const char* end_;
    // Names of the elements still open, innermost last.
    std::vector<std::string_view> open_;
};

std::optional<Value> XmlReader::runScanner(std::string_view text) {
    if (!XmlScanner(*this, text).run()) return std::nullopt;
    return arena_.finish(result_);
}

}  // namespace

Result<std::string> encodeXml(const Value& value) { return XmlWriter().run(value); }

Result<Value> decodeXml(std::string_view text) {
    // The second attempt uses a new reader, because a scan that gave up may leave frames, values
    // and an error behind. A document the scanner refuses is therefore read from its start again.
    if (auto v = XmlReader(text.size()).runScanner(text)) return std::move(*v);
    return XmlReader(text.size()).runExpat(text);
}

namespace detail {
Result<Value> decodeXmlWithExpat(std::string_view text) { return XmlReader(text.size()).runExpat(text); }
// Here nullopt means only that the scanner did not take the text; the document may still be valid
// for expat.
std::optional<Value> decodeXmlWithScanner(std::string_view text) { return XmlReader(text.size()).runScanner(text); }
}  // namespace detail

}  // namespace kestros::plist
