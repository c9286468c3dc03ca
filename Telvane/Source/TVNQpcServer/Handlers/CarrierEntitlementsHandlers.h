#pragma once
// The client requests of the carrier entitlement controller. Every request acts on the cellular
// controller.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

void registerCarrierEntitlementsRequestHandlers(TVNQpcServer& server);
