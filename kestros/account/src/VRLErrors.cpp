#include "kestros/account/VRLErrors.h"

#include <mutex>
#include <string>

#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLSession.h"

namespace kestros::account {

namespace {

constexpr int kMaxUnderlyingDepth = 3;

Error copyDepth(const Error& error, int depth) {
    // User information holds plain values only (strings, numbers, flags): it copies as it is.
    Error out(error.domain(), error.code(), {}, error.userInfo());
    if (error.underlying() && depth < kMaxUnderlyingDepth) out.setUnderlying(copyDepth(*error.underlying(), depth + 1));
    return out;
}

}  // namespace

Error vrl_errorWithCode(int64_t code) { return Error(VRLQuillonIDAuthenticationErrorDomain, code); }

Error vrl_errorWithCode(int64_t code, const VRLErrorUserInfo& userInfo) {
    Error error(VRLQuillonIDAuthenticationErrorDomain, code, userInfo.localizedDescription.value_or(""), userInfo.other);
    if (userInfo.localizedDescription) error.set(Error::kLocalizedDescriptionKey, *userInfo.localizedDescription);
    if (userInfo.underlyingError) error.setUnderlying(*userInfo.underlyingError);
    return error;
}

Error vrl_errorWithCode(int64_t code, std::optional<std::string> localizedDescription,
                        std::optional<Error> underlyingError) {
    VRLErrorUserInfo info;
    info.localizedDescription = std::move(localizedDescription);
    info.underlyingError = std::move(underlyingError);
    return vrl_errorWithCode(code, info);
}

bool vrl_isError(const Error& error, int64_t code) { return error.is(VRLQuillonIDAuthenticationErrorDomain, code); }

bool vrl_isError(const std::optional<Error>& error, int64_t code) { return error && vrl_isError(*error, code); }

bool vrl_isURLLoadingError(const Error& error) { return error.domain() == VRLURLErrorDomain; }

bool vrl_hasLocalizedDescription(const Error& error) {
    return error.stringInfo(Error::kLocalizedDescriptionKey).has_value();
}

Error vrl_secureCodingCopy(const Error& error) { return copyDepth(error, 0); }

std::shared_ptr<VRLArchivedError> VRLArchivedError::wrap(const std::optional<Error>& error) {
    if (!error) return nullptr;
    return std::make_shared<VRLArchivedError>(*error);
}

std::optional<Error> VRLArchivedError::unwrap(const std::shared_ptr<VRLArchivedError>& archived) {
    if (!archived) return std::nullopt;
    return archived->error();
}

namespace {

plist::Value encodeError(const Error& error, int depth) {
    plist::Dictionary d;
    d.set("domain", error.domain());
    d.set("code", plist::Value::integer(error.code()));
    plist::Dictionary info;
    for (const auto& [key, value] : error.userInfo()) {
        std::visit([&, &key = key](const auto& v) { info.set(key, plist::Value(v)); }, value);
    }
    d.set("userInfo", info.freeze());
    if (error.underlying() && depth < kMaxUnderlyingDepth) d.set("underlying", encodeError(*error.underlying(), depth + 1));
    return d.freeze();
}

std::optional<Error> decodeError(const plist::Value& v, int depth) {
    if (!v.isDictionary() || depth > kMaxUnderlyingDepth) return std::nullopt;
    auto domain = v.getString("domain");
    auto code = v.getInt("code");
    if (!domain || !code) return std::nullopt;
    Error error(*domain, *code);
    if (auto info = v.getDictionary("userInfo")) {
        for (const auto& [key, value] : info->entries()) {
            if (value.isString()) error.set(key, value.stringValue());
            else if (value.isBool()) error.set(key, value.boolValue());
            else if (value.isNumber() && (value.numberKind() == plist::NumberKind::Double || value.numberKind() == plist::NumberKind::Float))
                error.set(key, value.asDouble());
            else if (value.isNumber()) error.set(key, value.asInt64());
        }
    }
    if (auto* under = v.get("underlying")) {
        if (auto u = decodeError(*under, depth + 1)) error.setUnderlying(*u);
    }
    return error;
}

}  // namespace

void VRLArchivedError::encodeWithCoder(plist::Archiver& coder) const { coder.encodeValue("error", encodeError(error_, 0)); }

Result<std::shared_ptr<VRLArchivedError>> VRLArchivedError::decode(plist::Unarchiver& coder) {
    auto v = coder.decodeValue("error");
    if (!v) return Error(VRLQuillonIDAuthenticationErrorDomain, VRLErrorInvalidServerResponse, "archived error without its value");
    auto e = decodeError(*v, 0);
    if (!e) return Error(VRLQuillonIDAuthenticationErrorDomain, VRLErrorInvalidServerResponse, "archived error is malformed");
    return std::make_shared<VRLArchivedError>(*e);
}

void vrl_registerArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        plist::registerArchivableClass<VRLArchivedError>(VRLArchivedError::kClassName);
        plist::registerArchivableClass<VRLDevice>(VRLDevice::kClassName);
        plist::registerArchivableClass<VRLQuillonIDAuthenticationContext>(VRLQuillonIDAuthenticationContext::kClassName);
        plist::registerArchivableClass<VRLURLRequest>(VRLURLRequest::kClassName);
        plist::registerArchivableClass<VRLHTTPURLResponse>(VRLHTTPURLResponse::kClassName);
        plist::registerArchivableClass<VRLQuillonIDServerResourceLoadDelegate>(VRLQuillonIDServerResourceLoadDelegate::kClassName);
        plist::registerArchivableClass<VRLExtensionItem>(VRLExtensionItem::kClassName);
    });
}

}  // namespace kestros::account
