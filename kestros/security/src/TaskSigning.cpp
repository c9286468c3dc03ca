#include "kestros/security/TaskSigning.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kestros/security/CodeSignature.h"

namespace kestros::security {

namespace {
uint64_t startTimeOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return 0;
    std::string rest = line.substr(close + 2);
    size_t pos = 0;
    for (int field = 3; field < 22; ++field) {
        pos = rest.find(' ', pos);
        if (pos == std::string::npos) return 0;
        ++pos;
    }
    return std::strtoull(rest.c_str() + pos, nullptr, 10);
}

std::string executableOf(int pid) {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, size_t(n));
}
}  // namespace

std::optional<std::string> signingIdentifierOfProcess(int pid, uint64_t startTime) {
    if (pid <= 0) return std::nullopt;
    if (startTime != 0 && startTimeOf(pid) != startTime) return std::nullopt;
    std::string exe = executableOf(pid);
    if (exe.empty()) return std::nullopt;
    codesign::ValidateOptions options;
    options.signatureOnly = true;
    options.logResourceErrors = false;
    options.allowAdhoc = false;
    codesign::ValidationInfo info;
    if (codesign::validate(exe, options, &info) != 0 || info.identifier.empty()) return std::nullopt;
    // The process must still be the one the token named once the file has been read.
    if (startTime != 0 && startTimeOf(pid) != startTime) return std::nullopt;
    return info.identifier;
}

}  // namespace kestros::security
