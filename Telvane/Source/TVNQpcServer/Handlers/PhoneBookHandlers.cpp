#include "Telvane/Source/TVNQpcServer/Handlers/PhoneBookHandlers.h"

#include "QRM/Modules/Common/PhoneBookModel.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"

namespace qpc = kestros::qpc;
using namespace handlerargs;
using kestros::qpc::qpc_object_t;

namespace {
constexpr uint32_t kPhoneBookGate = 1024;

// The model when the gate passes; null otherwise.
std::shared_ptr<PhoneBookModel> model() {
    return hasRadioModels(kPhoneBookGate) ? radioPhoneBookModel() : nullptr;
}

void setIfNotEmpty(const qpc_object_t& reply, const char* key, const std::string& text) {
    if (!text.empty()) qpc::qpc_dictionary_set_string(reply, key, text.c_str());
}
}  // namespace

namespace phonebook_handlers {

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    if (!has(request, "kPhoneBookEntryCount")) return;
    if (!hasRadioModels(kPhoneBookGate)) {
        qpc::qpc_dictionary_set_int64(reply, "kPhoneBookEntryCount", 0);
        return;
    }
    if (auto m = radioPhoneBookModel()) qpc::qpc_dictionary_set_int64(reply, "kPhoneBookEntryCount", m->getEntryCount());
}

void select(const qpc_object_t& request) {
    auto m = model();
    if (!m) return;
    int64_t book = readInt64(request, "kPhoneBookName");
    if (book < 1 || book > 3) book = 0;
    m->select(static_cast<int32_t>(book), readString(request, "kPhoneBookPassword"));
}

void saveContact(const qpc_object_t& request) {
    auto m = model();
    if (!m) return;
    m->saveContact(readInt32(request, "kPhoneBookEntryIndex"),
                   QRMPhoneNumber(readString(request, "kPhoneBookContactNumber")),
                   readString(request, "kPhoneBookContactName"));
}

void fetch(const qpc_object_t&) {
    if (auto m = model()) m->fetch();
}

void getEntry(const qpc_object_t& request, qpc_object_t& reply) {
    auto m = model();
    if (!m) return;
    PhoneBookEntry entry;
    if (!m->getEntry(readInt32(request, "kPhoneBookEntryIndex"), entry)) return;
    qpc::qpc_dictionary_set_int64(reply, "kFNKPhoneBookSlotKey", entry.index);
    setIfNotEmpty(reply, "kFNKPhoneBookNameKey", entry.name);
    setIfNotEmpty(reply, "kFNKPhoneBookNumberKey", entry.number.digitsWithInternationalPrefix());
    setIfNotEmpty(reply, "kFNKPhoneBookAltNumberKey", entry.altNumber.digitsWithInternationalPrefix());
    setIfNotEmpty(reply, "kFNKPhoneBookGroupKey", entry.group);
    setIfNotEmpty(reply, "kFNKPhoneBookAltTextKey", entry.altText);
    setIfNotEmpty(reply, "kFNKPhoneBookEmailKey", entry.email);
    if (entry.hidden) qpc::qpc_dictionary_set_bool(reply, "kFNKPhoneBookHiddenKey", true);
}

}  // namespace phonebook_handlers

void registerPhoneBookRequestHandlers(TVNQpcServer& server) {
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    TVNQpcServer::registerHandler(0, server, "kPhoneBookGetProperty", R(phonebook_handlers::getProperty), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kPhoneBookSelect", H(phonebook_handlers::select), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kPhoneBookSaveContact", H(phonebook_handlers::saveContact), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kPhoneBookFetch", H(phonebook_handlers::fetch), kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kPhoneBookGetEntry", R(phonebook_handlers::getEntry), kQpcEntitlementSpi);
}

static int s_phoneBookToken = TVNQpcServer::registerHandlerSetup(0, registerPhoneBookRequestHandlers);
