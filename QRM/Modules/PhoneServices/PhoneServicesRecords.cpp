#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"

namespace phoneservices {

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

void putText(Dictionary& d, const char* key, const std::optional<std::string>& v) {
    if (v) d.set(key, *v);
}
void putNonEmpty(Dictionary& d, const char* key, const std::string& v) {
    if (!v.empty()) d.set(key, v);
}
void putInt(Dictionary& d, const char* key, const std::optional<int32_t>& v) {
    if (v) d.set(key, int64_t(*v));
}
void takeText(const Value& d, const char* key, std::optional<std::string>& member) {
    if (auto v = d.getString(key)) member = *v;
}
void takeText(const Value& d, const char* key, std::string& member) {
    if (auto v = d.getString(key)) member = *v;
}
void takeInt(const Value& d, const char* key, std::optional<int32_t>& member) {
    const Value* v = d.get(key);
    if (v && v->isNumber()) member = int32_t(v->asInt64());
}
std::string textOrEmpty(const Value& d, const char* key) { return d.getString(key).value_or(""); }

}  // namespace

std::optional<Value> writeAddr911Status(const std::optional<Addr911Status>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    d.set("displayName", r->fDisplayName).set("sipUserName", r->fSipUserName);
    putText(d, "addressUpdateURL", r->fAddressUpdateURL);
    if (r->fAddressUpdateToken) d.set("addressUpdateToken", kMaskedToken);
    putInt(d, "addressStatus", r->fAddressStatus);
    putInt(d, "tcStatus", r->fTcStatus);
    putInt(d, "proviStatus", r->fProvisioningStatus);
    putText(d, "address-ref-id", r->fAddressRefId);
    putText(d, "address-ref-id-expiry", r->fAddressRefIdExpiry);
    return std::move(d).freeze();
}

void readAddr911Status(const Value& d, std::optional<Addr911Status>& r) {
    r = Addr911Status{};
    if (!d.isDictionary()) return;
    takeText(d, "displayName", r->fDisplayName);
    takeText(d, "sipUserName", r->fSipUserName);
    takeText(d, "addressUpdateURL", r->fAddressUpdateURL);
    // The stored form carries only the mask; a mask is no token and must never be posted back.
    if (auto t = d.getString("addressUpdateToken"); t && *t != kMaskedToken) r->fAddressUpdateToken = *t;
    takeInt(d, "addressStatus", r->fAddressStatus);
    takeInt(d, "tcStatus", r->fTcStatus);
    takeInt(d, "proviStatus", r->fProvisioningStatus);
    takeText(d, "address-ref-id", r->fAddressRefId);
    takeText(d, "address-ref-id-expiry", r->fAddressRefIdExpiry);
}

std::optional<Value> writeCertificateInfo(const std::optional<CertificateInfo>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    putText(d, "organization", r->organization);
    putText(d, "department", r->department);
    putText(d, "city", r->city);
    putText(d, "state", r->state);
    putText(d, "country", r->country);
    putText(d, "email", r->email);
    return std::move(d).freeze();
}

void readCertificateInfo(const Value& d, std::optional<CertificateInfo>& r) {
    if (!d.isDictionary()) return;
    if (!r) r = CertificateInfo{};
    takeText(d, "organization", r->organization);
    takeText(d, "department", r->department);
    takeText(d, "city", r->city);
    takeText(d, "state", r->state);
    takeText(d, "country", r->country);
    takeText(d, "email", r->email);
}

std::optional<Value> writeConnectivityInfo(const std::optional<ConnectivityInfo>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    putText(d, "connectivity-auth-type", r->authType);
    if (auto c = writeCertificateInfo(r->certificateInfo)) d.set("certificate-info", *c);
    putText(d, "gateway-address", r->gatewayAddress);
    return std::move(d).freeze();
}

void readConnectivityInfo(const Value& d, std::optional<ConnectivityInfo>& r) {
    if (!d.isDictionary()) return;
    if (!r) r = ConnectivityInfo{};
    takeText(d, "connectivity-auth-type", r->authType);
    if (const Value* c = d.get("certificate-info"); c && c->isDictionary()) readCertificateInfo(*c, r->certificateInfo);
    takeText(d, "gateway-address", r->gatewayAddress);
}

std::optional<Value> writeIMSCredentialsInfo(const std::optional<IMSCredentialsInfo>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    putText(d, "csr", r->csr);
    putText(d, "sip-uri", r->sipUri);
    putText(d, "apn", r->apn);
    putText(d, "username", r->username);
    putText(d, "password", r->password);
    putText(d, "imsi", r->imsi);
    putText(d, "impu", r->impu);
    putText(d, "pcscf-address", r->pcscfAddress);
    return std::move(d).freeze();
}

void readIMSCredentialsInfo(const Value& d, std::optional<IMSCredentialsInfo>& r) {
    if (!d.isDictionary()) return;
    if (!r) r = IMSCredentialsInfo{};
    takeText(d, "csr", r->csr);
    takeText(d, "sip-uri", r->sipUri);
    takeText(d, "apn", r->apn);
    takeText(d, "username", r->username);
    takeText(d, "password", r->password);
    takeText(d, "imsi", r->imsi);
    takeText(d, "impu", r->impu);
    takeText(d, "pcscf-address", r->pcscfAddress);
}

std::optional<Value> writeIndividualCredentials(const std::optional<DrumvelIndividualCfg>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    if (auto c = writeIMSCredentialsInfo(r->imsIndividualCredentials)) d.set("imsIndividualCredentials", *c);
    putText(d, "token", r->token);
    putText(d, "subscriberId", r->subscriberId);
    putText(d, "gatewayUsername", r->gatewayUsername);
    putText(d, "gatewayPassword", r->gatewayPassword);
    return std::move(d).freeze();
}

void readIndividualCredentials(const Value& d, std::optional<DrumvelIndividualCfg>& r) {
    if (!d.isDictionary()) return;
    if (!r) r = DrumvelIndividualCfg{};
    if (const Value* c = d.get("imsIndividualCredentials"); c && c->isDictionary())
        readIMSCredentialsInfo(*c, r->imsIndividualCredentials);
    takeText(d, "token", r->token);
    takeText(d, "subscriberId", r->subscriberId);
    takeText(d, "gatewayUsername", r->gatewayUsername);
    takeText(d, "gatewayPassword", r->gatewayPassword);
}

std::optional<Value> writeDrumvelIMSInfo(const std::optional<IMSInfo>& r) {
    if (!r) return std::nullopt;
    Dictionary d;
    putNonEmpty(d, "imsi", r->imsi);
    putNonEmpty(d, "impi", r->impi);
    if (!r->impuList.empty()) {
        kestros::plist::Array a;
        for (auto& i : r->impuList) a.append(i);
        d.set("impuList", a.freeze());
    }
    putNonEmpty(d, "mdn", r->mdn);
    putNonEmpty(d, "realm", r->realm);
    putNonEmpty(d, "apn", r->apn);
    d.set("ipVer", int64_t(r->ipVer));
    putNonEmpty(d, "password", r->password);
    d.set("allowNoDNS", r->allowNoDNS);
    putNonEmpty(d, "mcc", r->mcc);
    putNonEmpty(d, "mnc", r->mnc);
    return std::move(d).freeze();
}

void readDrumvelIMSInfo(const Value& d, IMSInfo& r) {
    r.imsi = textOrEmpty(d, "imsi");
    r.impi = textOrEmpty(d, "impi");
    r.impuList.clear();
    if (auto list = d.getArray("impuList"))
        for (auto& e : list->elements()) r.impuList.push_back(e.isString() ? e.stringValue() : std::string());
    r.mdn = textOrEmpty(d, "mdn");
    r.realm = textOrEmpty(d, "realm");
    r.apn = textOrEmpty(d, "apn");
    const Value* ip = d.get("ipVer");
    r.ipVer = ip && ip->isNumber() ? uint32_t(ip->asInt64()) : 0;
    r.password = textOrEmpty(d, "password");
    const Value* dns = d.get("allowNoDNS");
    r.allowNoDNS = dns && dns->isBool() && dns->boolValue();
    r.mcc = textOrEmpty(d, "mcc");
    r.mnc = textOrEmpty(d, "mnc");
}

}  // namespace phoneservices
