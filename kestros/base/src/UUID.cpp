/*
 * Makes, reads and prints 16-byte UUIDs. Random ones take their bytes from getrandom, with
 * /dev/urandom as the fallback, and then have the version and variant bits stamped in. Parsing and
 * printing undo each other up to letter case: either case is accepted, uppercase is written.
 */
#include "kestros/base/UUID.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/base/Assert.h"

namespace kestros {

namespace {
bool fillFromUrandom(uint8_t* p, size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    // A read may return fewer bytes than asked, so the loop goes on from done. An interrupted read
    // is retried; end of file or another error leaves done short of n, which the caller sees as
    // false.
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    ::close(fd);
    return done == n;
}

void fillRandom(uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::getrandom(p + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    if (done == n) return;
    // Old kernels or seccomp filters without getrandom.
    if (!fillFromUrandom(p, n)) assertionFailed("UUID: no random source available");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

UUID UUID::random() {
    Bytes b;
    fillRandom(b.data(), b.size());
    // Only the high nibble is replaced: 0xE7 becomes 0x47.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(b);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    size_t out = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays inside the text and never lands on a dash position, since each group
        // has an even number of digits (8, 4, 4, 4, 12).
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[out++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return UUID(b);
}

std::string UUID::createString() { return random().string(); }

std::string UUID::string() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where parse
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0xF]);
    }
    return s;
}

bool UUID::isNil() const {
    for (uint8_t v : bytes_)
        if (v) return false;
    return true;
}

std::size_t UUID::hash() const {
    // FNV-1a: stable across runs, good enough spread for hash tables.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : bytes_) {
        h ^= v;
        h *= 1099511628211ull;
    }
    return std::size_t(h);
}

}  // namespace kestros
