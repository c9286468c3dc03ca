#include "PeltoDiagnostics/History/DATemporaryFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace diagnostics {

kestros::Result<std::filesystem::path> DACreateUniqueFile(const std::filesystem::path& templatePath) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string pattern = templatePath.string();
    size_t xs = 0;
    while (xs < pattern.size() && pattern[pattern.size() - 1 - xs] == 'X') ++xs;
    if (xs < 6) return kestros::Error::posix(EINVAL, "template needs at least six X: " + pattern);
    const size_t from = pattern.size() - xs;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = pattern;
        std::string random(xs, '\0');
        if (::getrandom(random.data(), random.size(), 0) != ssize_t(random.size()))
            return kestros::Error::fromErrno("getrandom");
        for (size_t i = 0; i < xs; ++i) candidate[from + i] = kAlphabet[static_cast<unsigned char>(random[i]) % 62];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return std::filesystem::path(candidate);
        }
        if (errno != EEXIST) return kestros::Error::fromErrno(candidate);
    }
    return kestros::Error::posix(EEXIST, pattern);
}

}  // namespace diagnostics
