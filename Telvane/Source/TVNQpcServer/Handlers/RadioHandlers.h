#pragma once
// Radio requests of the client service: a radio-stack state dump, and reading or writing a
// trace property. The radio module without a baseband serves them through its trace module.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace radio_handlers {
using kestros::qpc::qpc_object_t;
void dumpBasebandState(const qpc_object_t& request);
void copyTraceProperty(const qpc_object_t& request, qpc_object_t& reply);
void setTraceProperty(const qpc_object_t& request, qpc_object_t& reply);
}  // namespace radio_handlers

void registerRadioRequestHandlers(TVNQpcServer& server);
