// A task as a running application reads it from its task service (any plist form, any content):
// a task with a dictionary request and a usable identifier, or a refusal with a text, never a
// crash; a task read makes an assistant task.
#include "FuzzSupport.h"
#include "kestros/af/AFVeloraTaskDelivery.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    auto task = af::AFVeloraTaskMessageFromPlist(*value);
    if (!task) {
        if (task.error().localizedDescription().empty()) fuzz::fail("a refused task without a text");
        return 0;
    }
    if (!task->request.isDictionary() || task->requestId.empty() || task->requestId.size() > 255)
        fuzz::fail("a task without a dictionary request or a usable identifier");
    auto made = af::AFVeloraTask::create(task->request, task->requestId);
    if (!made || made->requestId() != task->requestId) fuzz::fail("a read task does not make a task");
    (void)made->startWorkoutRequest();
    return 0;
}
