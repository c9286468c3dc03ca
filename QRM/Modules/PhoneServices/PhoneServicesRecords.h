#pragma once
// The records the phone services keep and exchange, and their dictionary forms. Readers update a
// record in place: a missing key or a value of the wrong type leaves the member as it was (the
// IMS identities record is the exception: reading sets every member).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

// The account status the carrier's entitlement server reports (emergency address, terms and
// conditions, provisioning).
struct Addr911Status {
    std::string fDisplayName;
    std::string fSipUserName;
    std::optional<int32_t> fResponseCode;  // never stored
    std::optional<std::string> fAddressUpdateURL;
    std::optional<std::string> fAddressUpdateToken;
    std::optional<int32_t> fAddressStatus;
    std::optional<int32_t> fTcStatus;
    std::optional<int32_t> fProvisioningStatus;
    std::optional<std::string> fAddressRefId;
    std::optional<std::string> fAddressRefIdExpiry;

    bool operator==(const Addr911Status&) const = default;
};

struct CertificateInfo {
    std::optional<std::string> commonName;  // not in the dictionary form
    std::optional<std::string> organization;
    std::optional<std::string> department;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> country;
    std::optional<std::string> email;
    bool operator==(const CertificateInfo&) const = default;
};

struct ConnectivityInfo {
    std::optional<std::string> authType;
    std::optional<CertificateInfo> certificateInfo;
    std::optional<std::string> gatewayAddress;
    bool operator==(const ConnectivityInfo&) const = default;
};

struct IMSCredentialsInfo {
    std::optional<std::string> csr;
    std::optional<std::string> sipUri;
    std::optional<std::string> apn;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> imsi;
    std::optional<std::string> impu;
    std::optional<std::string> pcscfAddress;
    bool operator==(const IMSCredentialsInfo&) const = default;
};

// The credentials of one secondary device.
struct DrumvelIndividualCfg {
    std::optional<IMSCredentialsInfo> imsIndividualCredentials;
    std::optional<std::string> token;
    std::optional<std::string> subscriberId;
    std::optional<std::string> gatewayUsername;
    std::optional<std::string> gatewayPassword;
    bool operator==(const DrumvelIndividualCfg&) const = default;
};

// The IMS identities a secondary device uses for relay calling.
struct IMSInfo {
    std::string imsi;
    std::string impi;
    std::vector<std::string> impuList;
    std::string mdn;
    std::string realm;
    std::string apn;
    uint32_t ipVer = 0;
    std::string password;
    bool allowNoDNS = false;
    std::string mcc;
    std::string mnc;
    bool operator==(const IMSInfo&) const = default;
};

namespace phoneservices {

// The token is always written as this, never in clear.
inline constexpr const char* kMaskedToken = "********";

std::optional<kestros::plist::Value> writeAddr911Status(const std::optional<Addr911Status>& record);
// Makes the record present (empty texts, absent members) and applies the keys.
void readAddr911Status(const kestros::plist::Value& dictionary, std::optional<Addr911Status>& record);

std::optional<kestros::plist::Value> writeCertificateInfo(const std::optional<CertificateInfo>& record);
void readCertificateInfo(const kestros::plist::Value& dictionary, std::optional<CertificateInfo>& record);
std::optional<kestros::plist::Value> writeConnectivityInfo(const std::optional<ConnectivityInfo>& record);
void readConnectivityInfo(const kestros::plist::Value& dictionary, std::optional<ConnectivityInfo>& record);
std::optional<kestros::plist::Value> writeIMSCredentialsInfo(const std::optional<IMSCredentialsInfo>& record);
void readIMSCredentialsInfo(const kestros::plist::Value& dictionary, std::optional<IMSCredentialsInfo>& record);
std::optional<kestros::plist::Value> writeIndividualCredentials(const std::optional<DrumvelIndividualCfg>& record);
void readIndividualCredentials(const kestros::plist::Value& dictionary, std::optional<DrumvelIndividualCfg>& record);
std::optional<kestros::plist::Value> writeDrumvelIMSInfo(const std::optional<IMSInfo>& record);
void readDrumvelIMSInfo(const kestros::plist::Value& dictionary, IMSInfo& record);

}  // namespace phoneservices
