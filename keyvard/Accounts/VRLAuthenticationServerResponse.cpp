#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "keyvard/Daemon/KeyvardLog.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"

namespace plist = kestros::plist;

namespace keyvard {

namespace {
constexpr char kAlternateIdHeader[] = "X-Quillon-Alternate-Id";
constexpr char kDSIDHeader[] = "X-Quillon-DSID";
constexpr char kPETHeader[] = "X-Quillon-PE-Token";
constexpr char kHBHeader[] = "X-Quillon-HB-Token";
constexpr char kKWTHeader[] = "X-Quillon-KWT-Token";
constexpr char kCKHeader[] = "X-Quillon-I-CK";
constexpr char kPRKHeader[] = "X-Quillon-I-PRK";
constexpr char kAuthTypeHeader[] = "X-Quillon-VRL-Auth-Type";
constexpr char kAURLHeader[] = "X-Quillon-I-AURL";

constexpr int kSecondaryActionStatus = 409;

std::optional<std::string> textField(const VRLHTTPResponseFields& response, const char* name) {
    const plist::Value* v = response.field(name);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::string describe(const plist::Value* v) { return v ? v->description() : std::string("(null)"); }

// A DSID given as text is read the way a default number formatter reads it: a whole decimal
// number, or a decimal fraction; anything else is no number.
std::optional<plist::Value> numberFromText(const std::string& text) {
    std::string t(kestros::strings::trim(text));
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long whole = std::strtoll(t.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') return plist::Value::integer(int64_t(whole));
    errno = 0;
    end = nullptr;
    double real = std::strtod(t.c_str(), &end);
    if (errno == 0 && end && *end == '\0' && t.find_first_of("xXnN") == std::string::npos) return plist::Value(real);
    return std::nullopt;
}

// Numbers and numeric text both answer an integer value.
std::optional<int64_t> integerValue(const plist::Value* v) {
    if (!v) return std::nullopt;
    if (v->isNumber() || v->isBool()) return v->asInt64();
    if (v->isString()) {
        auto n = numberFromText(v->stringValue());
        if (n) return n->asInt64();
    }
    return std::nullopt;
}

// Text that is base64 of UTF-8 text.
std::optional<std::string> decodedText(const std::optional<std::string>& base64) {
    if (!base64) return std::nullopt;
    auto bytes = kestros::security::base64Decode(*base64);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!kestros::strings::isValidUtf8(text)) return std::nullopt;
    return text;
}
}  // namespace

std::shared_ptr<VRLAuthenticationServerResponse> VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
    const plist::Value& providedData, const plist::Value& status, const std::optional<std::vector<uint8_t>>& identityToken) {
    auto r = std::make_shared<VRLAuthenticationServerResponse>();
    const plist::Value& pd = providedData;

    if (const auto* dsid = pd.get("DsPrsId")) r->dsid_ = *dsid;
    r->altDSID_ = pd.getString("adsid");

    if (auto alias = pd.getArray("alias")) {
        std::vector<std::string> names;
        for (const auto& element : alias->elements())
            if (element.isString()) names.push_back(element.stringValue());
        r->aliases_ = std::move(names);
    } else {
        VRL_LOG(3, "Invalid/missing value for key alias: %@", describe(pd.get("alias")));
    }
    if (auto acname = pd.getString("acname")) {
        if (!r->aliases_) r->aliases_.emplace();
        r->aliases_->push_back(*acname);
    } else {
        VRL_LOG(3, "Invalid/missing value for key acname: %@", describe(pd.get("acname")));
    }
    if (const auto* ut = pd.get("ut")) {
        if (ut->isNumber()) r->quillonIDSecurityLevel_ = uint32_t(ut->asUInt64());
        else VRL_LOG(3, "Invalid value for key ut: %@", describe(ut));
    }
    if (auto tokens = pd.getDictionary("t")) {
        for (const auto& [serviceID, entry] : tokens->entries()) {
            auto value = entry.getString("token");
            if (!value) continue;
            r->serviceTokens_[serviceID] = VRLToken::tokenWithValue(*value, entry.getDouble("duration"));
        }
    }
    if (identityToken) {
        r->masterToken_ = VRLMasterToken::tokenWithExternalizedVersion(*identityToken, pd.getDouble("duration"));
    } else {
        VRL_LOG(3, "No identity token came for the auth context.");
    }
    auto flag = [&](const char* key, bool& into) {
        if (const auto* v = pd.get(key)) into = v->truthValue();
    };
    flag("mu", r->isManagedQuillonID_);
    flag("al", r->isAuditLogin_);
    flag("uireq", r->isServerUIRequired_);
    flag("fpc", r->isPasscodeResetRequired_);
    r->firstName_ = pd.getString("fn");
    r->lastName_ = pd.getString("ln");
    r->imageURLString_ = pd.getString("imu");

    if (const auto* hsc = status.get("hsc")) {
        if (hsc->isNumber()) r->isSecondaryActionRequired_ = hsc->asInt64() == kSecondaryActionStatus;
        else VRL_LOG(3, "Invalid value type for key: %@", "hsc");
    }
    if (const auto* au = status.get("au")) {
        if (au->isString()) r->secondaryActionURLKey_ = au->stringValue();
        else VRL_LOG(3, "Invalid value type for key: %@", "au");
    }
    r->secondaryActionMessage_ = pd.getString("sm");
    r->errorMessage_ = status.getString("em");
    if (auto ec = integerValue(status.get("ec"))) r->errorCode_ = int32_t(*ec);

    r->continuationToken_ = VRLToken::tokenWithValue(pd.getString("ck").value_or(""));
    r->passwordResetToken_ = VRLToken::tokenWithValue(pd.getString("prk").value_or(""));

    if (auto cd = pd.getDictionary("cd")) {
        plist::Dictionary info;
        for (const auto& [identifier, encoded] : cd->entries()) {
            std::optional<plist::Value> parsed;
            if (encoded.isString()) {
                if (auto bytes = kestros::security::base64Decode(encoded.stringValue())) {
                    auto decoded = plist::decode(std::span<const uint8_t>(*bytes));
                    if (decoded.ok() && decoded->isDictionary()) parsed = std::move(decoded).value();
                }
            }
            if (!parsed) {
                VRL_LOG(3, "Got malformed \"%@\" configuration info!", identifier);
                continue;
            }
            info.set(identifier, std::move(*parsed));
        }
        r->configurationInfo_ = std::move(info).freeze();
    }
    return r;
}

std::shared_ptr<VRLAuthenticationServerResponse> VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
    const kestros::account::AuthSession& session) {
    std::optional<std::vector<uint8_t>> token;
    if (auto identity = session.identityToken()) token = identity->externalizedVersion();
    return initWithQuillonIDAuthContext(session.serverProvidedData(), session.status(), token);
}

std::shared_ptr<VRLAuthenticationServerResponse> VRLAuthenticationServerResponse::initWithServerResponse(
    const VRLHTTPResponseFields& response, const std::optional<std::string>& quillonID) {
    auto r = std::make_shared<VRLAuthenticationServerResponse>();
    r->altDSID_ = textField(response, kAlternateIdHeader);
    if (const auto* dsid = response.field(kDSIDHeader)) {
        if (dsid->isNumber()) {
            r->dsid_ = *dsid;
        } else if (dsid->isString()) {
            if (auto n = numberFromText(dsid->stringValue())) r->dsid_ = *n;
        } else {
            VRL_LOG(3, "Invalid type for DSID value: %@", plist::typeName(dsid->type()));
        }
    }
    if (!r->altDSID_) VRL_LOG(3, "No altDSID for auth server response. Could be bad.");
    if (r->dsid_.isNull()) VRL_LOG(3, "No DSID for auth server response. Could be bad.");
    if (!quillonID) VRL_LOG(3, "No Quillon ID for auth server response. Could be bad.");
    if (quillonID && r->altDSID_) r->masterToken_ = VRLMasterToken::initWithQuillonID(quillonID, r->altDSID_);
    r->serviceTokens_.clear();
    r->updateWithSecondaryAuthenticationResponse(response);
    return r;
}

bool VRLAuthenticationServerResponse::updateWithSecondaryAuthenticationResponse(const VRLHTTPResponseFields& response) {
    VRL_LOG(7, "Applying a secondary auth response.");
    bool masterUpdated = false;
    if (!masterToken_) {
        VRL_LOG(3, "Trying to update an auth response without an existing _masterToken. Trouble waiting down the line.");
    } else {
        masterUpdated = masterToken_->updateWithHTTPURLResponse(response);
    }
    if (masterUpdated) VRL_LOG(5, "Successfully obtained a new master token.");
    else VRL_LOG(3, "Unable to update master token");

    auto pet = VRLToken::tokenWithBase64String(textField(response, kPETHeader));
    if (pet) {
        _setPasswordEquivalentToken(pet);
        VRL_LOG(5, "Successfully obtained a new PET.");
    } else {
        VRL_LOG(3, "Value for %@ is missing/invalid!", kPETHeader);
    }
    if (auto hb = VRLToken::tokenWithBase64String(textField(response, kHBHeader))) {
        _setHeartbeatToken(hb);
        VRL_LOG(5, "Successfully obtained a new HB token.");
    } else {
        VRL_LOG(3, "Value for %@ is missing/invalid!", kHBHeader);
    }
    if (auto kwt = textField(response, kKWTHeader)) {
        std::string_view rest(*kwt);
        while (true) {
            size_t comma = rest.find(", ");
            std::string part(rest.substr(0, comma));
            auto token = VRLToken::tokenWithBase64String(part);
            if (token && token->name()) {
                VRL_LOG(5, "Updating token for service ID %@.", *token->name());
                setServiceToken(*token->name(), token);
            } else {
                VRL_LOG(3, "Header %@ holds a part of invalid format.", kKWTHeader);
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 2);
        }
    }
    if (auto ck = decodedText(textField(response, kCKHeader))) {
        continuationToken_ = VRLToken::tokenWithValue(*ck);
        VRL_LOG(5, "Successfully obtained new CK.");
    } else {
        VRL_LOG(3, "Value for %@ is missing/invalid!", kCKHeader);
    }
    if (auto prk = decodedText(textField(response, kPRKHeader))) {
        passwordResetToken_ = VRLToken::tokenWithValue(*prk);
        VRL_LOG(5, "Successfully obtained new PRK.");
    } else {
        VRL_LOG(3, "Value for %@ is missing/invalid!", kPRKHeader);
    }
    if (auto type = textField(response, kAuthTypeHeader)) {
        if (*type == "kelvo2") quillonIDSecurityLevel_ = 4;
        else if (*type == "kelvo1") quillonIDSecurityLevel_ = 3;
        else if (*type == "sa") quillonIDSecurityLevel_ = 2;
    }
    if (response.statusCode == kSecondaryActionStatus) isSecondaryActionRequired_ = true;
    if (const auto* aurl = response.field(kAURLHeader)) {
        if (aurl->isString()) secondaryActionURLKey_ = aurl->stringValue();
        else VRL_LOG(3, "Invalid value type for key: %@", kAURLHeader);
    }
    return masterUpdated && pet != nullptr;
}

std::shared_ptr<VRLAuthenticationServerResponse> VRLAuthenticationServerResponse::initWithServerResponse(
    const kestros::account::VRLHTTPURLResponse& response, const std::optional<std::string>& quillonID) {
    return initWithServerResponse(VRLHTTPResponseFields::from(response), quillonID);
}

bool VRLAuthenticationServerResponse::updateWithSecondaryAuthenticationResponse(
    const kestros::account::VRLHTTPURLResponse& response) {
    return updateWithSecondaryAuthenticationResponse(VRLHTTPResponseFields::from(response));
}

std::shared_ptr<VRLToken> VRLAuthenticationServerResponse::passwordEquivalentToken() const {
    auto it = serviceTokens_.find(kVRLPasswordEquivalentTokenServiceID);
    return it == serviceTokens_.end() ? nullptr : it->second;
}

std::shared_ptr<VRLToken> VRLAuthenticationServerResponse::heartbeatToken() const {
    auto it = serviceTokens_.find(kVRLHeartbeatTokenServiceID);
    return it == serviceTokens_.end() ? nullptr : it->second;
}

void VRLAuthenticationServerResponse::_setPasswordEquivalentToken(std::shared_ptr<VRLToken> token) {
    setServiceToken(kVRLPasswordEquivalentTokenServiceID, std::move(token));
}

void VRLAuthenticationServerResponse::_setHeartbeatToken(std::shared_ptr<VRLToken> token) {
    setServiceToken(kVRLHeartbeatTokenServiceID, std::move(token));
}

void VRLAuthenticationServerResponse::setServiceToken(const std::string& serviceID, std::shared_ptr<VRLToken> token) {
    if (token) serviceTokens_[serviceID] = std::move(token);
    else serviceTokens_.erase(serviceID);
}

}  // namespace keyvard
