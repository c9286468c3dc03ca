#pragma once
// Phone-book requests of the client service: entry count, select, save, fetch and read one
// entry of the SIM phone books. All need radio model bit 10 and a phone-book model.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace phonebook_handlers {

using kestros::qpc::qpc_object_t;

void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void select(const qpc_object_t& request);
void saveContact(const qpc_object_t& request);
void fetch(const qpc_object_t& request);
void getEntry(const qpc_object_t& request, qpc_object_t& reply);

}  // namespace phonebook_handlers

void registerPhoneBookRequestHandlers(TVNQpcServer& server);
