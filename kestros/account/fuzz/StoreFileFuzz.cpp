// The account store file (anyone who can write the device root can change it): any bytes give
// accounts of known types or an empty store, never a crash.
#include <filesystem>
#include <fstream>
#include <span>

#include "FuzzSupport.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto parsed = account::VRLAccountStore::parseStoreFile(std::span(data, size));
    if (parsed) {
        for (const auto& e : parsed->accounts) {
            if (e.identifier.empty()) fuzz::fail("an account without an identifier was kept");
        }
    }
    const auto path = root::path(account::kVRLAccountStorePath);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto store = std::make_shared<account::VRLAccountStore>();
    for (const char* type : {account::VRLAccountTypeIdentifierIdentityManagement, account::VRLAccountTypeIdentifierQuillonIDAuthentication,
                             account::VRLAccountTypeIdentifierNimbrel}) {
        for (const auto& a : store->accountsWithAccountType(store->accountTypeWithAccountTypeIdentifier(type))) {
            (void)a->username();
            (void)a->accountPropertyForKey("retaining-services");
        }
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    auto aside = path;
    aside += ".unreadable";
    std::filesystem::remove(aside, ec);
    return 0;
}
