#include "meshold/Util/trelvo_log.h"

#include <execinfo.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/net/PlatformAddress.h"

namespace {

std::once_flag gInitOnce;
// Set inside the once with release order and tested with acquire order, so a thread that sees true
// also sees the reset hook registered.
std::atomic<bool> gInitialized{false};
// Not recursive. trelvo_logv formats its message while holding it, so code called during
// formatting, such as an installed interface-name function, must not log an enabled message
// through this module or it would wait for itself.
std::mutex gLogMutex;
std::atomic<int> gLevel{6};
std::atomic<bool> gDatapath{false};
std::atomic<trelvo_interface_name_function> gInterfaceName{nullptr};
std::atomic<trelvo_log_level_reader> gLevelReader{nullptr};
// Records that trelvo_log_set_level was used, so that a reader installed later does not override
// that choice.
std::atomic<bool> gLevelSetByCaller{false};
// The value filterFor gives for the default level 6: bits 0 to 6 make 0x7F, and 0x100 is added.
std::atomic<uint32_t> gClientFilter{0x17F};
std::atomic<trelvo_backtrace_function> gBacktrace{nullptr};

// A ring of text slots from which trelvo_cf_cstring hands out results that nobody has to free. A
// result stays intact until eight further conversions have been made, by whatever thread.
constexpr int kConversionBuffers = 8;
constexpr size_t kConversionBufferSize = 512;
char gConversion[kConversionBuffers][kConversionBufferSize];
std::atomic<int> gConversionIndex{0};

// Puts the settings back to their starting values on a singleton reset. The initialised mark and
// the level reader are left alone, so the next call does not run the set-up again and the level
// stays 6 until it is set or a reader is installed.
void registerReset() {
    kestros::registerSingletonReset([] {
        gLevel = 6;
        gDatapath = false;
        gInterfaceName = nullptr;
        gLevelSetByCaller = false;
        gClientFilter = 0x17F;
        gBacktrace = nullptr;
    });
}

// Declared ahead because the set-up calls it, while its definition sits further down beside
// trelvo_log_set_level.
void applyLevel(int64_t level64, bool datapath);

void trelvo_log_init() {
    // The usual path: after the first call this costs a single atomic load. It also ends the
    // recursion when the level reader itself tests whether debugging is enabled.
    if (gInitialized.load(std::memory_order_acquire)) return;
    bool first = false;
    std::call_once(gInitOnce, [&first] {
        registerReset();
        // Marked before the settings are read: their own debug tests come back here.
        gInitialized.store(true, std::memory_order_release);
        first = true;
    });
    // The level is read outside the once: the settings' own first read may be running on another
    // thread and set its reader through here, which would wait for this once for ever.
    if (first)
        if (auto reader = gLevelReader.load()) applyLevel(reader("meshold_log_level"), false);
}

// The calling thread's stack as text, one frame a line; false when none can be made.
bool platformBacktrace(std::string* text) {
    void* frames[32];
    int count = backtrace(frames, 32);
    char** symbols = count > 0 ? backtrace_symbols(frames, count) : nullptr;
    if (!symbols) return false;
    // Starts at 1 to leave out this function's own frame.
    for (int i = 1; i < count; ++i) {
        *text += "\n";
        *text += symbols[i];
    }
    // backtrace_symbols returns one block that holds both the pointers and their strings, so a
    // single free releases everything.
    free(symbols);
    return true;
}

// Sets one bit for each priority from 0 up to level, plus 0x100: level 3 gives 0x10F and level 7
// gives 0x1FF. Levels from 31 up take the fixed mask, since a level may be as large as 0x7fffffff
// and a shift that wide is undefined. applyLevel keeps the level from being negative.
uint64_t filterFor(int level) {
    uint64_t mask = level >= 31 ? 0xFFFFFFFFull : (uint64_t(1) << (level + 1)) - 1;
    return mask | 0x100;
}

// --- the formatter -----------------------------------------------------------------------------

const char* defaultInterfaceName(unsigned index, char* buffer) { return if_indextoname(index, buffer); }

// Prints an address in the device's own layout, where byte 0 is the length and byte 1 the family.
// There is no separate size argument, so the caller must supply as many bytes as the length byte
// claims.
void appendSockaddr(std::string& out, const uint8_t* sa) {
    if (!sa) {
        out += "<NULL>";
        return;
    }
    uint8_t len = sa[0];
    if (len < 2) {
        out += "<invalid>";
        return;
    }
    uint8_t family = sa[1];
    switch (family) {
    case kestros::net::kernel::kFamilyLocal: {
        if (len < 3) {
            out += "<invalid>";
            return;
        }
        const char* path = reinterpret_cast<const char*>(sa + 2);
        // The path need not be terminated, so the search for its end stops after the len - 2 bytes
        // that follow the header.
        out.append(path, strnlen(path, len - 2));
        return;
    }
    case kestros::net::kernel::kFamilyInet:
    case kestros::net::kernel::kFamilyInet6: {
        socklen_t nativeLen = 0;
        // The host's own address structures can differ from the device layout, so the record is
        // converted before getnameinfo sees it. If either step fails, nothing is added to the
        // text.
        auto native = kestros::net::kernel::toHost(reinterpret_cast<const kestros::net::kernel::sockaddr*>(sa), &nativeLen);
        if (!native) return;
        char host[57];
        // Room for the longest port, "65535", and its terminator. The numeric flags matter too:
        // without them, writing a log line could start a name lookup.
        char service[6];
        if (getnameinfo(reinterpret_cast<const ::sockaddr*>(&*native), nativeLen, host, sizeof host, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        out += host;
        // IPv6 text already contains colons, so its port is set off with a dot instead.
        out += family == kestros::net::kernel::kFamilyInet ? ":" : ".";
        out += service;
        return;
    }
    case kestros::net::kernel::kFamilyLink: {
        const auto* dl = reinterpret_cast<const kestros::net::kernel::sockaddr_dl*>(sa);
        bool printed = false;
        // 8 is the size of the fixed fields before the data, which must then hold the name, the
        // link address and the selector. A record that is too short is marked, yet what can be
        // read is still printed after the mark.
        if (len < 8 || len < 8u + dl->sdl_nlen + dl->sdl_alen + dl->sdl_slen) {
            out += "<invalid>";
            printed = true;
        }
        // Whatever the length says, never read past the record's own data field.
        size_t room = sizeof dl->sdl_data;
        size_t nlen = std::min<size_t>(dl->sdl_nlen, room);
        // The link address follows the name in the same field, so it gets only the room that the
        // name has left.
        size_t alen = std::min<size_t>(dl->sdl_alen, room - nlen);
        char hex[8];
        for (size_t i = 0; i < alen; ++i) {
            // Bytes are printed without zero padding, so 0x0a shows as "a".
            snprintf(hex, sizeof hex, i == 0 ? "%x" : ":%x", uint8_t(dl->sdl_data[nlen + i]));
            out += hex;
            printed = true;
        }
        // A record without a name falls back to its interface index: "%5" after something already
        // printed, or a plain "5" when it stands alone.
        if (nlen == 0) {
            if (dl->sdl_index != 0) {
                char index[16];
                snprintf(index, sizeof index, printed ? "%%%d" : "%d", int(dl->sdl_index));
                out += index;
                printed = true;
            }
        } else {
            if (printed) out += "%";
            out.append(dl->sdl_data, nlen);
            printed = true;
        }
        if (!printed) out += "<invalid>";
        return;
    }
    default: {
        char text[40];
        snprintf(text, sizeof text, "<unsupported af: %u>", unsigned(family));
        out += text;
        return;
    }
    }
}

void appendInterface(std::string& out, unsigned index) {
    char name[17] = {};
    auto lookup = gInterfaceName.load();
    // The installed function takes the place of the system lookup. When it finds no name, or an
    // empty one, the number is printed, as a signed value: 0xFFFFFFFF shows as -1.
    const char* found = (lookup ? lookup : defaultInterfaceName)(index, name);
    if (found && *found) {
        out += found;
    } else {
        out += std::to_string(int(index));
    }
}

bool isCollection(const kestros::plist::Value& v) { return v.isArray() || v.isDictionary(); }

std::string numberText(const kestros::plist::Value& v, bool cstring) {
    using kestros::plist::NumberKind;
    // snprintf cuts what does not fit, so a very large floating-point value keeps its first 63
    // characters, label included.
    char text[64];
    switch (v.numberKind()) {
    case NumberKind::Char: snprintf(text, sizeof text, "(Char) %hhd", static_cast<signed char>(v.asInt64())); break;
    case NumberKind::Short: snprintf(text, sizeof text, "(Short) %hd", static_cast<short>(v.asInt64())); break;
    case NumberKind::Int: snprintf(text, sizeof text, "(Int) %d", static_cast<int>(v.asInt64())); break;
    // Long is 32 bits on the device.
    case NumberKind::Long: snprintf(text, sizeof text, "(Long) %ld", static_cast<long>(static_cast<int32_t>(v.asInt64()))); break;
    case NumberKind::LongLong: snprintf(text, sizeof text, "(LongLong) %lld", static_cast<long long>(v.asInt64())); break;
    case NumberKind::Float: snprintf(text, sizeof text, "(Float) %f", v.asDouble()); break;
    case NumberKind::Double: snprintf(text, sizeof text, "(Double) %lf", v.asDouble()); break;
    default: return v.description();
    }
    (void)cstring;
    return text;
}

void appendScalar(std::string& out, const kestros::plist::Value& v) {
    switch (v.type()) {
    case kestros::plist::Type::String: out += v.stringValue(); return;
    case kestros::plist::Type::Data: {
        const auto& bytes = v.dataValue();
        // Data is added byte for byte, unescaped, so the text may contain null or unprintable
        // bytes.
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    case kestros::plist::Type::Bool: out += v.boolValue() ? "True" : "False"; return;
    case kestros::plist::Type::Number: out += numberText(v, false); return;
    default: out += v.description(); return;
    }
}

// Looks for the word anywhere in the key, ignoring case, so "proxyPassword" counts. The loop bound
// guarantees that enough characters remain for each comparison, which matters because a
// string_view need not be terminated.
bool keyHidesValue(std::string_view key) {
    static constexpr std::string_view kWord = "password";
    if (key.size() < kWord.size()) return false;
    for (size_t i = 0; i + kWord.size() <= key.size(); ++i)
        if (strncasecmp(key.data() + i, kWord.data(), kWord.size()) == 0) return true;
    return false;
}

// Writes one line per entry and goes two columns deeper for each nested collection, so {a: {b:
// "c"}} gives "a" on one line and "b : c" indented below it. Padding stops growing at 80 columns,
// though the nesting continues. The value must be a collection.
void appendDump(std::string& out, const kestros::plist::Value& v, int indent) {
    std::string pad(size_t(std::min(indent, 80)), ' ');
    if (v.size() == 0) {
        out += pad;
        out += "<empty>";
        return;
    }
    if (v.isDictionary()) {
        for (const auto& [key, value] : v.entries()) {
            out += pad;
            bool hidden = keyHidesValue(key);
            // The hidden test takes part here so that a collection under such a key is replaced as
            // a whole by "<hidden>" instead of being descended into.
            if (isCollection(value) && !hidden) {
                out += key;
                out += "\n";
                appendDump(out, value, indent + 2);
            } else {
                out += key;
                out += " : ";
                if (hidden) out += "<hidden>";
                else appendScalar(out, value);
                out += "\n";
            }
        }
        return;
    }
    int i = 0;
    for (const auto& element : v.elements()) {
        out += pad;
        if (isCollection(element)) {
            out += std::to_string(i);
            out += "\n";
            appendDump(out, element, indent + 2);
        } else {
            out += std::to_string(i);
            out += " : ";
            appendScalar(out, element);
            out += "\n";
        }
        ++i;
    }
}

void appendObject(std::string& out, const kestros::plist::Value* v) {
    if (!v) {
        out += "<NULL>";
        return;
    }
    if (isCollection(*v)) {
        // A collection starts on a line of its own so that its entries line up below the message;
        // scalars stay inline.
        out += "\n";
        appendDump(out, *v, 2);
        return;
    }
    appendScalar(out, *v);
}

// One standard conversion, with its argument taken from the list by its length and kind.
bool appendStandard(std::string& out, const std::string& directive, char conversion, const std::string& length,
                    const int* stars, int starCount, va_list* args) {
    char small[256];
    // Prints one value with the rebuilt directive. Width or precision given as "*" was taken from
    // the list earlier and is passed again here, ahead of the value. Returns false only if
    // snprintf reports an error.
    auto emit = [&](auto value) {
        int n = 0;
        if (starCount == 0) n = snprintf(small, sizeof small, directive.c_str(), value);
        else if (starCount == 1) n = snprintf(small, sizeof small, directive.c_str(), stars[0], value);
        else n = snprintf(small, sizeof small, directive.c_str(), stars[0], stars[1], value);
        if (n < 0) return false;
        if (size_t(n) < sizeof small) {
            out.append(small, size_t(n));
            return true;
        }
        // snprintf returned the full length without the terminator, so the second pass needs n + 1
        // bytes, of which n are kept.
        std::string big(size_t(n) + 1, '\0');
        if (starCount == 0) snprintf(big.data(), big.size(), directive.c_str(), value);
        else if (starCount == 1) snprintf(big.data(), big.size(), directive.c_str(), stars[0], value);
        else snprintf(big.data(), big.size(), directive.c_str(), stars[0], stars[1], value);
        out.append(big.data(), size_t(n));
        return true;
    };
    // The type taken must match what the caller passed, or this and later arguments would be
    // misread. The h and hh lengths use int because narrow integers are promoted when passed
    // through "..."; snprintf narrows them again. The list comes by pointer so that the caller's
    // position moves along with it.
    switch (conversion) {
    case 'd':
    case 'i':
        if (length == "l") return emit(va_arg(*args, long));
        if (length == "ll" || length == "q") return emit(va_arg(*args, long long));
        if (length == "j") return emit(va_arg(*args, intmax_t));
        if (length == "z") return emit(va_arg(*args, ssize_t));
        if (length == "t") return emit(va_arg(*args, ptrdiff_t));
        return emit(va_arg(*args, int));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (length == "l") return emit(va_arg(*args, unsigned long));
        if (length == "ll" || length == "q") return emit(va_arg(*args, unsigned long long));
        if (length == "j") return emit(va_arg(*args, uintmax_t));
        if (length == "z") return emit(va_arg(*args, size_t));
        if (length == "t") return emit(va_arg(*args, ptrdiff_t));
        return emit(va_arg(*args, unsigned));
    case 'c':
        if (length == "l") return emit(va_arg(*args, wint_t));
        return emit(va_arg(*args, int));
    case 's':
        if (length == "l") return emit(va_arg(*args, const wchar_t*));
        {
            const char* s = va_arg(*args, const char*);
            // A null string is replaced before it reaches snprintf, where passing null is
            // undefined.
            return emit(s ? s : "(null)");
        }
    case 'p': return emit(va_arg(*args, void*));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        if (length == "L") return emit(va_arg(*args, long double));
        return emit(va_arg(*args, double));
    // No argument is taken for an unknown conversion; the caller then writes the directive out as
    // it stood.
    default: return false;
    }
}

}  // namespace

std::string trelvo_vformat(const char* format, va_list argsIn) {
    std::string out;
    if (!format) return out;
    va_list args;
    // Works on a copy, so the caller's own list is not advanced by the formatting.
    va_copy(args, argsIn);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            if (!next) {
                out += p;
                break;
            }
            out.append(p, size_t(next - p));
            p = next;
            continue;
        }
        // Remembers where the directive began, so that an incomplete or unknown one can be written
        // out unchanged.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string directive = "%";
        int stars[2] = {0, 0};
        int starCount = 0;
        while (*p && strchr("-+ #0'", *p)) directive += *p++;
        if (*p == '*') {
            // The argument for "*" comes before the value in the list, so it has to be taken now,
            // while the directive is being parsed from left to right.
            stars[starCount++] = va_arg(args, int);
            directive += *p++;
        } else {
            while (*p >= '0' && *p <= '9') directive += *p++;
        }
        if (*p == '.') {
            directive += *p++;
            if (*p == '*') {
                stars[starCount++] = va_arg(args, int);
                directive += *p++;
            } else {
                while (*p >= '0' && *p <= '9') directive += *p++;
            }
        }
        std::string length;
        while (*p && strchr("hlqjztL", *p)) length += *p++;
        char conversion = *p;
        // The format ended in the middle of a directive, so the tail is copied as literal text.
        if (!conversion) {
            out.append(start);
            break;
        }
        ++p;
        // The module's own conversions ignore flags, width, precision and length. %n still takes
        // its argument, because leaving it in the list would shift those that follow.
        switch (conversion) {
        case 'N': appendSockaddr(out, va_arg(args, const uint8_t*)); break;
        case 'I': appendInterface(out, va_arg(args, unsigned)); break;
        case '@': appendObject(out, va_arg(args, const kestros::plist::Value*)); break;
        case 'n': (void)va_arg(args, void*); break;  // never written through
        default:
            directive += length;
            directive += conversion;
            if (!appendStandard(out, directive, conversion, length, stars, starCount, &args))
                out.append(start, size_t(p - start));
        }
    }
    va_end(args);
    return out;
}

std::string trelvo_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = trelvo_vformat(format, args);
    va_end(args);
    return text;
}

// Gives other modules the formatter as a table of functions. The table is a static, so the pointer
// stays valid and is not to be freed.
const trelvo_formatting_domain_t* trelvo_formatting_domain() {
    trelvo_log_init();
    static const trelvo_formatting_domain_t domain{&trelvo_vformat};
    return &domain;
}

bool trelvo_log_level_enabled(int level) {
    // Set-up comes first so that a level from the reader already applies to the very first
    // question.
    trelvo_log_init();
    return level <= gLevel.load(std::memory_order_relaxed);
}
bool trelvo_log_debug_enabled() { return trelvo_log_level_enabled(7); }
bool trelvo_log_info_enabled() { return trelvo_log_level_enabled(TRELVO_LOG_INFO); }
// A switch of its own: it is set together with the level but does not depend on its value.
bool trelvo_log_datapath_enabled() {
    trelvo_log_init();
    return gDatapath.load(std::memory_order_relaxed);
}
uint32_t trelvo_log_client_filter() {
    trelvo_log_init();
    return gClientFilter.load();
}

int trelvo_log_current_level() {
    trelvo_log_init();
    return gLevel.load(std::memory_order_relaxed);
}

void trelvo_log_set_level(int64_t level64, bool datapath) {
    // Set-up must run before the caller's level is applied. Otherwise the reader's level, fetched
    // on first use, would be written afterwards and replace it.
    trelvo_log_init();
    gLevelSetByCaller = true;
    applyLevel(level64, datapath);
}

namespace {
void applyLevel(int64_t level64, bool datapath) {
    // 0 selects the default 6 rather than the lowest level, negative values become 0, and values
    // beyond the int range are capped: -1 gives 0, 0 gives 6, 7 gives 7.
    int level = level64 == 0 ? 6 : level64 < 0 ? 0 : level64 > 0x7fffffff ? 0x7fffffff : int(level64);
    int old = gLevel.load();
    // Written straight to the system log, before the lock is taken and while the old mask still
    // applies. An unchanged level is not announced, but the settings below are stored all the
    // same.
    if (level != old)
        kestros::log::syslog(kestros::log::kInfo, "%s meshold changing log level from %d to %d",
                             "trelvo_log_set_level", old, level);
    std::lock_guard lock(gLogMutex);
    gLevel = level;
    gDatapath = datapath;
    gClientFilter = uint32_t(filterFor(level));
    // The system log keeps the priority bits; the high bit is the client's own.
    kestros::log::setlogmask(int(gClientFilter.load()));
}
}  // namespace

void trelvo_logv(int level, const char* format, va_list args) {
    trelvo_log_init();
    // Tested before locking and formatting, so a suppressed message costs little more than an
    // atomic load.
    if (level > gLevel.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(gLogMutex);
    std::string text = trelvo_vformat(format, args);
    kestros::log::write(level, text);
}

void trelvo_log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trelvo_logv(level, format, args);
    va_end(args);
}

void trelvo_log_backtrace(int level, const char* format, ...) {
    trelvo_log_init();
    if (level > gLevel.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    // Formatted before the lock is taken, unlike in trelvo_logv, so neither this step nor making
    // the trace holds up other threads that log.
    std::string text = trelvo_vformat(format, args);
    va_end(args);
    std::string trace;
    auto maker = gBacktrace.load();
    // An installed function replaces the platform's stack walk. If the chosen one reports failure,
    // the message is still written, with a note in place of the trace.
    if ((maker ? maker : &platformBacktrace)(&trace)) {
        text += ", dumping backtrace:";
        text += trace;
    } else {
        text += ", no backtrace";
    }
    std::lock_guard lock(gLogMutex);
    kestros::log::write(level, text);
}

// Appends formatted text to a malloc'd string owned by the caller, which must start as null or as
// an earlier result. A null buffer or format is logged and changes nothing.
void trelvo_append_formatv(char** buffer, const char* format, va_list args) {
    trelvo_log_init();
    if (!buffer) {
        trelvo_log_backtrace(3, "%s called with null buffer", "trelvo_append_format");
        return;
    }
    if (!format) {
        trelvo_log_backtrace(3, "%s called with null format", "trelvo_append_format");
        return;
    }
    // The new text is complete before the buffer is resized, so an argument may point into the old
    // buffer even though realloc can move it.
    std::string text = trelvo_vformat(format, args);
    size_t old = *buffer ? strlen(*buffer) : 0;
    char* grown = static_cast<char*>(realloc(*buffer, old + text.size() + 1));
    // A failed realloc leaves the old block allocated. It is freed here and the caller's pointer
    // cleared, so earlier text is lost but nothing leaks or dangles.
    if (!grown) {
        trelvo_log_backtrace(3, "%s reallocf failed", "trelvo_append_format");
        free(*buffer);
        *buffer = nullptr;
        return;
    }
    memcpy(grown + old, text.data(), text.size());
    grown[old + text.size()] = '\0';
    *buffer = grown;
}

void trelvo_append_format(char** buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trelvo_append_formatv(buffer, format, args);
    va_end(args);
}

// Gives a C string for logging that must not be freed. Strings are returned from the object
// itself, so they last only as long as it does; null and booleans give constants; other kinds are
// copied into the ring of slots.
const char* trelvo_cf_cstring(const kestros::plist::Value* object) {
    trelvo_log_init();
    if (!object) return "NULL";
    if (object->isString()) return object->stringValue().c_str();
    if (object->isBool()) return object->boolValue() ? "true" : "false";
    std::string text;
    if (object->isData()) {
        const auto& bytes = object->dataValue();
        text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.find('\0') != std::string::npos) return "???";
    } else if (object->isNumber()) {
        text = numberText(*object, true);
    } else {
        text = object->description();
    }
    int index = gConversionIndex.load();
    // Claims a slot and moves the index on in one atomic step, so two threads do not take the same
    // turn. On failure index is reloaded with the current value and the step is tried again.
    while (!gConversionIndex.compare_exchange_weak(index, (index + 1) % kConversionBuffers)) {
    }
    char* slot = gConversion[index];
    // One byte is kept for the terminator, so longer text is cut to 511 characters.
    size_t n = std::min(text.size(), kConversionBufferSize - 1);
    memcpy(slot, text.data(), n);
    slot[n] = '\0';
    return slot;
}

void trelvo_log_set_backtrace_function(trelvo_backtrace_function function) { gBacktrace = function; }

void trelvo_log_set_interface_name_function(trelvo_interface_name_function function) {
    // Set-up registers the reset hook, which is what later clears this pointer.
    trelvo_log_init();
    gInterfaceName = function;
}

void trelvo_log_set_level_reader(trelvo_log_level_reader reader) {
    // Sampled before the reader is stored and the set-up runs. If this call is the one that
    // triggers the set-up, the set-up already reads the level through the new reader; the flag
    // then prevents a second read below.
    bool ranBefore = gInitialized.load();
    gLevelReader = reader;
    trelvo_log_init();
    // A level the caller already chose stands; otherwise the set-up's read happens now.
    if (ranBefore && reader && !gLevelSetByCaller) applyLevel(reader("meshold_log_level"), false);
}
