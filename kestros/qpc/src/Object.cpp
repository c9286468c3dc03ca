/*
 * Builds, reads, compares, copies and prints a tagged value: one class whose type_ says which
 * field holds the payload. Factories go through make and fill that field; typed readers answer a
 * mismatch with null, nullopt or an empty value rather than an error. Arrays and dictionaries hold
 * shared pointers to further objects, so equals, copy and describe recurse. Dictionary entries
 * stay in insertion order in a vector, with a hash index beside it once they grow, and appendEntry
 * and set keep the two in step. A descriptor in fd_ belongs to the object and is closed with it.
 */
#include "kestros/qpc/Object.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "kestros/qpc/Api.h"

namespace kestros::qpc {

namespace {

struct Maker : Object {
    explicit Maker(Type t) : Object(t) {}
};

const std::string kEmptyString;
const Bytes kEmptyBytes;
const std::vector<ObjectPtr> kNoElements;
const std::vector<DictEntry> kNoEntries;

// The whole key must match, in any mix of case: "PassWord" is lowered to "password" and matches.
// describe asks this to decide whether a dictionary value is printed.
bool isSecretKey(std::string_view key) {
    if (key.size() != 8) return false;
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "password";
}

ObjectPtr make(Type t) { return std::make_shared<Maker>(t); }

// Keeps the bounds of a string visible in a dump: a quote or backslash gets a backslash before it,
// and a byte below 0x20 becomes a hex escape, so a newline prints as \x0a. Bytes from 0x80 up pass
// through, which keeps UTF-8 text readable.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(static_cast<unsigned char>(c)));
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

const char* typeName(Type type) {
    switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int64: return "int64";
    case Type::UInt64: return "uint64";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::Data: return "data";
    case Type::Date: return "date";
    case Type::UUID: return "uuid";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
    case Type::Fd: return "fd";
    case Type::MachSendRight: return "mach_send";
    case Type::Endpoint: return "endpoint";
    case Type::Error: return "error";
    case Type::Connection: return "connection";
    }
    return "unknown";
}

// Keys are copied into the index: entries_ may reallocate and move short strings.
struct Object::KeyIndex {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> positions;
};

namespace {
// Below this many entries a scan beats hashing and small messages allocate no index.
constexpr size_t kIndexThreshold = 16;
}  // namespace

Object::Object(Type t) : type_(t) {}

Object::~Object() {
    if (fd_ >= 0) ::close(fd_);
}

// The shared null and booleans are never destroyed: queue threads may still hand them out while
// the process runs its exit handlers.
ObjectPtr Object::null() {
    static const auto* n = new ObjectPtr(make(Type::Null));
    return *n;
}

ObjectPtr Object::boolean(bool b) {
    static const auto* t = new ObjectPtr([] {
        auto o = make(Type::Bool);
        o->i_ = 1;
        return o;
    }());
    static const auto* f = new ObjectPtr(make(Type::Bool));
    return b ? *t : *f;
}

ObjectPtr Object::int64(int64_t v) {
    auto o = make(Type::Int64);
    o->i_ = v;
    return o;
}

// Shares the signed field i_: the bits are kept and cast back on reading, so 18446744073709551615
// is stored as -1 and getUInt64 returns the original.
ObjectPtr Object::uint64(uint64_t v) {
    auto o = make(Type::UInt64);
    o->i_ = static_cast<int64_t>(v);
    return o;
}

ObjectPtr Object::real(double v) {
    auto o = make(Type::Double);
    o->d_ = v;
    return o;
}

ObjectPtr Object::string(std::string v) {
    auto o = make(Type::String);
    o->s_ = std::move(v);
    return o;
}

ObjectPtr Object::data(Bytes v) {
    auto o = make(Type::Data);
    o->b_ = std::move(v);
    return o;
}

ObjectPtr Object::date(int64_t ns) {
    auto o = make(Type::Date);
    o->i_ = ns;
    return o;
}

ObjectPtr Object::uuid(const UUID& v) {
    auto o = make(Type::UUID);
    o->uuid_ = v;
    return o;
}

// Drops null pointers, so later elements move up: {a, null, b} becomes two elements with b at
// index 1. equals, copy and describe dereference elements without a test and depend on this;
// append and setAt hold to it too.
ObjectPtr Object::array(std::vector<ObjectPtr> elements) {
    auto o = make(Type::Array);
    for (auto& e : elements)
        if (e) o->elements_.push_back(std::move(e));
    return o;
}

ObjectPtr Object::dictionary() { return make(Type::Dictionary); }

// Duplicates the descriptor, so the caller still owns and must close its own. The duplicate has
// close-on-exec set and is closed by the object. A negative descriptor or a failed duplication
// gives a null pointer, not a null object.
ObjectPtr Object::fd(int fd) {
    if (fd < 0) return nullptr;
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return nullptr;
    return adoptFd(d, Type::Fd);
}

ObjectPtr Object::sendRight(int fd) {
    if (fd < 0) return nullptr;
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return nullptr;
    return adoptFd(d, Type::MachSendRight);
}

// Takes ownership of fd without duplicating it: the caller must not close it afterwards. A
// negative fd gives nullptr and nothing is taken. A kind other than MachSendRight is treated as
// Fd.
ObjectPtr Object::adoptFd(int fd, Type kind) {
    if (fd < 0) return nullptr;
    auto o = make(kind == Type::MachSendRight ? Type::MachSendRight : Type::Fd);
    o->fd_ = fd;
    return o;
}

ObjectPtr Object::error(std::string description) {
    auto o = make(Type::Error);
    o->entries_.emplace_back(QPC_ERROR_KEY_DESCRIPTION, string(std::move(description)));
    return o;
}

const std::string& Object::stringValue() const { return type_ == Type::String ? s_ : kEmptyString; }
const Bytes& Object::dataValue() const { return type_ == Type::Data ? b_ : kEmptyBytes; }
const UUID& Object::uuidValue() const {
    static const UUID nil;
    return type_ == Type::UUID ? uuid_ : nil;
}

int Object::dupFd() const { return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

namespace {
std::atomic<int> releaseFailure{0};
}  // namespace

void Object::failFdReleasesForTesting(int error) { releaseFailure.store(error); }

// Closes early and reports the outcome, which the destructor cannot do. A second call finds -1 and
// returns 0, even with a test error set.
int Object::releaseFd() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_) == 0 ? 0 : errno;
    // Cleared whether or not close succeeded: on Linux the number is freed even when close reports
    // an error, and closing it again could hit a descriptor that another thread has just opened.
    fd_ = -1;
    if (int forced = releaseFailure.load(); forced != 0) return forced;
    return result;
}

size_t Object::count() const {
    if (type_ == Type::Array) return elements_.size();
    if (type_ == Type::Dictionary || type_ == Type::Error) return entries_.size();
    if (type_ == Type::String) return s_.size();
    if (type_ == Type::Data) return b_.size();
    return 0;
}

const std::vector<ObjectPtr>& Object::elements() const { return type_ == Type::Array ? elements_ : kNoElements; }

ObjectPtr Object::at(size_t index) const {
    if (type_ != Type::Array || index >= elements_.size()) return nullptr;
    return elements_[index];
}

void Object::append(ObjectPtr v) {
    if (type_ == Type::Array && v) elements_.push_back(std::move(v));
}

void Object::setAt(size_t index, ObjectPtr v) {
    if (type_ == Type::Array && v && index < elements_.size()) elements_[index] = std::move(v);
}

const std::vector<DictEntry>& Object::entries() const {
    return type_ == Type::Dictionary || type_ == Type::Error ? entries_ : kNoEntries;
}

// Returns the position in entries_, or entries_.size() when the key is absent, so callers test
// with i < entries_.size(). Once index_ exists it alone is asked, which is why a change to
// entries_ must be mirrored there.
size_t Object::find(std::string_view key) const {
    if (index_) {
        auto it = index_->positions.find(key);
        return it == index_->positions.end() ? entries_.size() : it->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
    return entries_.size();
}

// The key must not be present yet: a duplicate would add a second entry that the index does not
// see. set checks with find first, and copy takes its keys from a dictionary where they are
// already unique.
void Object::appendEntry(std::string key, ObjectPtr v) {
    if (index_) {
        index_->positions.emplace(key, entries_.size());
    } else if (entries_.size() + 1 > kIndexThreshold) {
        // Reached with the 17th entry: the loop indexes positions 0 to 15 and the new key goes in
        // as 16. The index must be complete from the start, as find no longer scans. It stays even
        // if the dictionary shrinks again.
        index_ = std::make_unique<KeyIndex>();
        index_->positions.reserve(entries_.size() * 2);
        for (size_t i = 0; i < entries_.size(); ++i) index_->positions.emplace(entries_[i].first, i);
        index_->positions.emplace(key, entries_.size());
    }
    entries_.emplace_back(std::move(key), std::move(v));
}

ObjectPtr Object::get(std::string_view key) const {
    if (type_ != Type::Dictionary && type_ != Type::Error) return nullptr;
    size_t i = find(key);
    return i < entries_.size() ? entries_[i].second : nullptr;
}

// A null v removes the key; a value replaces in place, keeping the entry's position, or is added
// at the end. Objects other than dictionaries, errors included, are left unchanged.
void Object::set(std::string_view key, ObjectPtr v) {
    if (type_ != Type::Dictionary) return;
    size_t i = find(key);
    if (v && i < entries_.size()) {
        entries_[i].second = std::move(v);
    } else if (v) {
        appendEntry(std::string(key), std::move(v));
    } else if (i < entries_.size()) {
        // The index goes first: key may view the entry being erased.
        if (index_) {
            index_->positions.erase(index_->positions.find(key));
            // Erasing from the vector moves later entries down by one, so with i = 3 the position
            // 5 becomes 4 and 2 stays. This makes removal linear in the number of entries.
            for (auto& [k, pos] : index_->positions)
                if (pos > i) --pos;
        }
        entries_.erase(entries_.begin() + std::ptrdiff_t(i));
    }
}

ObjectPtr Object::getOfType(std::string_view key, Type t) const {
    auto v = get(key);
    return v && v->type() == t ? v : nullptr;
}

std::optional<std::string> Object::getString(std::string_view key) const {
    if (auto v = getOfType(key, Type::String)) return v->s_;
    return std::nullopt;
}
std::optional<int64_t> Object::getInt64(std::string_view key) const {
    if (auto v = getOfType(key, Type::Int64)) return v->i_;
    return std::nullopt;
}
std::optional<uint64_t> Object::getUInt64(std::string_view key) const {
    if (auto v = getOfType(key, Type::UInt64)) return static_cast<uint64_t>(v->i_);
    return std::nullopt;
}
std::optional<bool> Object::getBool(std::string_view key) const {
    if (auto v = getOfType(key, Type::Bool)) return v->i_ != 0;
    return std::nullopt;
}
std::optional<double> Object::getDouble(std::string_view key) const {
    if (auto v = getOfType(key, Type::Double)) return v->d_;
    return std::nullopt;
}
std::optional<Bytes> Object::getData(std::string_view key) const {
    if (auto v = getOfType(key, Type::Data)) return v->b_;
    return std::nullopt;
}
std::optional<int64_t> Object::getDate(std::string_view key) const {
    if (auto v = getOfType(key, Type::Date)) return v->i_;
    return std::nullopt;
}
std::optional<UUID> Object::getUUID(std::string_view key) const {
    if (auto v = getOfType(key, Type::UUID)) return v->uuid_;
    return std::nullopt;
}

// Compares type first, then content, so an Int64 1 and a UInt64 1 differ. Descriptors, endpoints
// and connections reach the default and equal only themselves.
bool Object::equals(const Object& o) const {
    if (this == &o) return true;
    if (type_ != o.type_) return false;
    switch (type_) {
    case Type::Null: return true;
    case Type::Bool:
    case Type::Int64:
    case Type::UInt64:
    case Type::Date: return i_ == o.i_;
    case Type::Double: return d_ == o.d_;
    case Type::String: return s_ == o.s_;
    case Type::Data: return b_ == o.b_;
    case Type::UUID: return uuid_ == o.uuid_;
    case Type::Array:
        if (elements_.size() != o.elements_.size()) return false;
        for (size_t i = 0; i < elements_.size(); ++i)
            if (!elements_[i]->equals(*o.elements_[i])) return false;
        return true;
    case Type::Dictionary:
    case Type::Error:
        if (entries_.size() != o.entries_.size()) return false;
        // Looked up by key, so order does not matter. Equal counts and unique keys make one
        // direction enough: if each key here has an equal match in o, there is no room in o for a
        // further one.
        for (const auto& [k, v] : entries_) {
            auto ov = o.get(k);
            if (!ov || !v->equals(*ov)) return false;
        }
        return true;
    default: return false;
    }
}

// Arrays and dictionaries are copied deeply, but null, booleans, errors, endpoints and connections
// come back as the same object, so a copied container can share them with the original.
ObjectPtr Object::copy() const {
    switch (type_) {
    case Type::Null:
    case Type::Bool: return std::const_pointer_cast<Object>(shared_from_this());
    case Type::Array: {
        auto o = make(Type::Array);
        for (const auto& e : elements_) o->elements_.push_back(e->copy());
        return o;
    }
    case Type::Dictionary: {
        auto o = make(Type::Dictionary);
        o->entries_.reserve(entries_.size());
        for (const auto& [k, v] : entries_) o->appendEntry(k, v->copy());
        return o;
    }
    case Type::Fd:
    case Type::MachSendRight: {
        int d = dupFd();
        // A failed duplication yields a null object rather than a null pointer, as the container
        // branches above store the result untested and later dereference it.
        return d < 0 ? null() : adoptFd(d, type_);
    }
    case Type::Error:
    case Type::Endpoint:
    case Type::Connection: return std::const_pointer_cast<Object>(shared_from_this());
    default: {
        auto o = make(type_);
        o->i_ = i_;
        o->s_ = s_;
        o->b_ = b_;
        o->uuid_ = uuid_;
        return o;
    }
    }
}

void Object::describeHeader(std::string& out) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%s: %p>", typeName(type_), static_cast<const void*>(this));
    out += buf;
}

// indent is the depth of the line the object starts on: children are written one tab deeper and
// the closing brace returns to indent. Endpoints and connections print their header alone.
void Object::describe(std::string& out, int indent) const {
    describeHeader(out);
    char buf[64];
    switch (type_) {
    case Type::Null: return;
    case Type::Bool: out += i_ ? " true" : " false"; return;
    case Type::Int64: std::snprintf(buf, sizeof buf, " %" PRId64, i_); out += buf; return;
    case Type::UInt64: std::snprintf(buf, sizeof buf, " %" PRIu64, static_cast<uint64_t>(i_)); out += buf; return;
    case Type::Double: std::snprintf(buf, sizeof buf, " %.17g", d_); out += buf; return;
    case Type::Date: std::snprintf(buf, sizeof buf, " %" PRId64 " ns since 1970", i_); out += buf; return;
    case Type::UUID: out += " " + uuid_.string(); return;
    case Type::String:
        std::snprintf(buf, sizeof buf, " { length = %zu, contents = ", s_.size());
        out += buf;
        appendQuoted(out, s_);
        out += " }";
        return;
    case Type::Data: {
        std::snprintf(buf, sizeof buf, " { length = %zu, contents = 0x", b_.size());
        out += buf;
        size_t shown = std::min<size_t>(b_.size(), 32);
        for (size_t i = 0; i < shown; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", b_[i]);
            out += buf;
        }
        if (shown < b_.size()) out += "...";
        out += " }";
        return;
    }
    case Type::Fd:
    case Type::MachSendRight: std::snprintf(buf, sizeof buf, " { fd = %d }", fd_); out += buf; return;
    case Type::Array: {
        std::snprintf(buf, sizeof buf, " { count = %zu, contents =\n", elements_.size());
        out += buf;
        for (size_t i = 0; i < elements_.size(); ++i) {
            out.append(size_t(indent + 1), '\t');
            out += std::to_string(i) + ": ";
            elements_[i]->describe(out, indent + 1);
            out += '\n';
        }
        out.append(size_t(indent), '\t');
        out += "}";
        return;
    }
    case Type::Dictionary:
    case Type::Error: {
        std::snprintf(buf, sizeof buf, " { count = %zu, contents =\n", entries_.size());
        out += buf;
        for (const auto& [k, v] : entries_) {
            out.append(size_t(indent + 1), '\t');
            appendQuoted(out, k);
            out += " => ";
            // The key still appears, but describe is not called on the value, so nothing nested in
            // it is printed either.
            if (isSecretKey(k)) out += "<hidden>";
            else v->describe(out, indent + 1);
            out += '\n';
        }
        out.append(size_t(indent), '\t');
        out += "}";
        return;
    }
    default: return;
    }
}

std::string Object::description() const {
    std::string out;
    describe(out, 0);
    return out;
}

}  // namespace kestros::qpc
