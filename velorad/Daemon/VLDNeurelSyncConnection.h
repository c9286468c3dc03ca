#pragma once

// One client of the domain-sync service.

#include "kestros/af/AFServices.h"

class VLDNeurelSyncConnection : public kestros::af::AFNeurelSyncService {};
