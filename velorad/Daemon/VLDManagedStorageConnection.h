#pragma once

// One client of the managed-storage service: the command centre's key-value store.

#include "kestros/af/AFServices.h"

class VLDManagedStorageConnection : public kestros::af::AFManagedStorageService {
public:
    // A null object removes the key.
    void setManagedStoreObject(kestros::af::AFPlist object, std::string key) override;
    void fetchManagedStoreObjectForKey(std::string key, std::function<void(kestros::af::AFPlist)> reply) override;
};
