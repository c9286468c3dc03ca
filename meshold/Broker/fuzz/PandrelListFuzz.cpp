// The endpoint-list document as the list server sends it (JSON of any shape): a document is
// accepted only with a non-empty endpoint array, and taking it in (timer from any "ttl") never
// crashes.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Broker/NETPandrel.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto value = plist::decodeJson(fuzz::text(data, size));
    if (!value) return 0;
    qpc::qpc_object_t document = qpc::qpc_copy(qpc::fromPlist(*value));
    auto fetcher = NETPandrel::init();
    if (!fetcher) fuzz::fail("no fetcher");
    const bool valid = fetcher->verifyDictionary(document);
    if (valid) {
        const auto endpoints = qpc::qpc_dictionary_get_value(document, "endpoints");
        if (qpc::qpc_get_type(endpoints) != qpc::QPC_TYPE_ARRAY || qpc::qpc_array_get_count(endpoints) == 0)
            fuzz::fail("a list without endpoints was accepted");
    }
    fetcher->handleResponse(document, std::nullopt);
    if (valid && !fetcher->pandrelReply()) fuzz::fail("a valid list was not kept");
    if (!valid && fetcher->pandrelReply()) fuzz::fail("an invalid list was kept");
    if (!fetcher->pandrelTimerSet()) fuzz::fail("no refresh after a result");
    fetcher->cancel();
    return 0;
}
