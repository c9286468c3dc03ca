/*
 * Builds errors from a domain, a code and optional text, and reads them back as text or typed
 * values. The description lives in the user information under its own key, so the constructor, the
 * typed lookup and the log form share one source for it.
 */
#include "kestros/base/Error.h"

#include <cerrno>
#include <cstring>

namespace kestros {

Error::Error(std::string domain, int64_t code, std::string description, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
    // A description given here replaces one already in userInfo; an empty one leaves that entry
    // alone.
    if (!description.empty()) userInfo_[kLocalizedDescriptionKey] = std::move(description);
}

namespace {
// strerror() shares one buffer between threads.
std::string errorText(int err) {
    char buf[256];
    // The GNU form, which returns the text's address and may leave buf unused, so the return value
    // is what counts.
    return strerror_r(err, buf, sizeof buf);
}
}  // namespace

Error Error::posix(int err, std::string description) {
    if (description.empty()) description = errorText(err);
    return Error(kPosixDomain, err, std::move(description));
}

Error Error::fromErrno(std::string_view what) {
    // Read first, because building the strings below may change errno.
    int err = errno;
    std::string d = errorText(err);
    if (!what.empty()) d = std::string(what) + ": " + d;
    return Error(kPosixDomain, err, std::move(d));
}

std::string Error::localizedDescription() const {
    if (auto d = stringInfo(kLocalizedDescriptionKey)) return *d;
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

Error& Error::setUnderlying(Error underlying) {
    underlying_ = std::make_shared<const Error>(std::move(underlying));
    return *this;
}

Error& Error::set(const std::string& key, InfoValue value) {
    userInfo_[key] = std::move(value);
    return *this;
}

std::optional<std::string> Error::stringInfo(const std::string& key) const {
    auto it = userInfo_.find(key);
    if (it == userInfo_.end()) return std::nullopt;
    if (auto s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<int64_t> Error::integerInfo(const std::string& key) const {
    auto it = userInfo_.find(key);
    if (it == userInfo_.end()) return std::nullopt;
    // Nothing is converted: a double or bool under the key gives nullopt.
    if (auto i = std::get_if<int64_t>(&it->second)) return *i;
    return std::nullopt;
}

std::string Error::description() const {
    std::string s = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                    localizedDescription() + "\"";
    // Recurses, so a chain of causes prints nested.
    if (underlying_) s += " UnderlyingError=(" + underlying_->description() + ")";
    return s;
}

}  // namespace kestros
