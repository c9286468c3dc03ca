// A process's reply to an action that wanted an answer, as it arrives: a QPC message body,
// decoded as the transport decodes it, then read by the workspace. Any reply reads as success,
// refusal or no answer, never a crash; success only from a dictionary without a non-zero error.
#include <vector>

#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/scene/ProcessWorkspace.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    auto error = scene::sceneActionResponseFromReply(*decoded);
    if (!error) {
        if (qpc::qpc_get_type(*decoded) != qpc::QPC_TYPE_DICTIONARY) fuzz::fail("a reply that is no dictionary was success");
        if (auto code = qpc::qpc_dictionary_get_value(*decoded, "error");
            code && (qpc::qpc_get_type(code) != qpc::QPC_TYPE_INT64 || qpc::qpc_int64_get_value(code) != 0))
            fuzz::fail("a reply with an error was success");
    } else if (error->domain() != scene::kSceneActionErrorDomain) {
        fuzz::fail("an answer outside the action error domain");
    }
    return 0;
}
