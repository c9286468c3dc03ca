#pragma once

// One client of the managed-storage service.

#include "kestros/af/AFServices.h"

class VLDManagedStorageConnection : public kestros::af::AFManagedStorageService {};
