#include "tapnard/SCred/KVQLib.h"

#include <cstdio>
#include <cstring>

#include "kestros/nfc/KernelService.h"

namespace tapnard {

namespace kernel = kestros::nfc::kernel;

namespace {

constexpr const char* kFile = "SCred/KVQLib.cpp";
constexpr const char* kTracePrefix = "KVQLib: ";
constexpr size_t kCommandHeaderSize = 8;
constexpr size_t kAnswerBufferSize = 4096;
constexpr uint8_t kCommandDelete = 2;
constexpr uint8_t kCommandVerifyPolicy = 3;
constexpr uint8_t kCommandCheckHandle = 18;

kernel::Connection gConnection = 0;
bool gOpened = false;
uint8_t gTraceLevel = 60;

#define KVQ_REQUIRE(condition, text, code)            \
    do {                                              \
        if (!(condition)) {                           \
            KVQAssertFailed((text), kFile, __LINE__); \
            err = (code);                             \
            goto exit;                                \
        }                                             \
    } while (0)

bool tracing() { return gTraceLevel <= 20; }
void traceCalled(const char* name) {
    if (tracing()) std::printf("%s%s: called.\n", kTracePrefix, name);
}
void traceReturning(const char* name, int32_t err) {
    if (tracing()) std::printf("%s%s: returning, err = %ld.\n", kTracePrefix, name, long(err));
}

int32_t init() {
    traceCalled("init");
    int32_t err = 0;
    kernel::ServiceObject service = 0;
    if (gOpened) goto exit;
    service = kernel::findService(kKVQServiceName);
    KVQ_REQUIRE(service, "service", kKVQNotFound);
    err = kernel::openUserClient(service, kernel::ownTask(), 0, &gConnection);
    kernel::releaseService(service);
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    gOpened = true;
exit:
    traceReturning("init", err);
    return err;
}

void buildCommand(uint8_t command, uint8_t* record) {
    traceCalled("buildCommand");
    std::memcpy(record, "DRCS", 4);
    record[4] = command;
    record[5] = 0;
    record[6] = record[7] = 0;
    traceReturning("buildCommand", 0);
}

int32_t performCommand(uint8_t command, const void* inData, size_t inSize, void* outData, size_t* outSize) {
    traceCalled("performCommand");
    int32_t err = 0;
    uint8_t* cmd = nullptr;
    const size_t cmdSize = kCommandHeaderSize + inSize;
    KVQ_REQUIRE(!(outSize && *outSize) || outData, "outData", kKVQBadArgument);
    cmd = KVQAllocate(cmdSize);
    KVQ_REQUIRE(cmd, "cmd", kKVQNoMemory);
    buildCommand(command, cmd);
    if (inSize) {
        KVQ_REQUIRE(inData, "inData", kKVQBadArgument);
        std::memcpy(cmd + kCommandHeaderSize, inData, inSize);
    }
    {
        size_t returned = outSize ? *outSize : 0;
        err = kernel::callStructMethod(gConnection, 0, cmd, cmdSize, outSize ? outData : nullptr,
                                       outSize ? &returned : nullptr);
        KVQ_REQUIRE(err == 0, "err == 0 ", err);
        if (outSize) *outSize = returned;
    }
exit:
    KVQFree(cmd, cmdSize);
    traceReturning("performCommand", err);
    return err;
}

int32_t verifyPolicyInternal(KVQContext* context, const char* policyId, uint8_t flag,
                             const KVQVerifyParameter* parameter, uint32_t option, bool* policySatisfied,
                             KVQRequirement** tree) {
    traceCalled("verifyPolicyInternal");
    int32_t err = 0;
    uint8_t* inputBuffer = nullptr;
    uint8_t* reqBuffer = nullptr;
    size_t inputSize = 0;
    size_t reqBufferSize = kAnswerBufferSize;
    const uint32_t parameterType = parameter ? parameter->type : 0;
    const uint32_t parameterSize = parameter ? parameter->size : 0;
    const void* parameterData = parameter ? parameter->data : nullptr;
    KVQRequirement* requirement = nullptr;
    size_t consumed = 0;
    KVQ_REQUIRE(context, "context", kKVQBadArgument);
    KVQ_REQUIRE(policyId, "policyId", kKVQBadArgument);
    KVQ_REQUIRE(policySatisfied, "policySatisfied", kKVQBadArgument);
    err = init();
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    err = GetSerializedVerifyPolicySize(context, policyId, flag, option, parameterType, parameterSize, &inputSize);
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    inputBuffer = KVQAllocate(inputSize);
    KVQ_REQUIRE(inputBuffer, "inputBuffer", kKVQNoMemory);
    {
        size_t written = inputSize;
        err = SerializeVerifyPolicy(context, policyId, flag, option, parameterType, parameterData, parameterSize,
                                    inputBuffer, &written);
        KVQ_REQUIRE(err == 0, "err == 0 ", err);
    }
    reqBuffer = KVQAllocate(kAnswerBufferSize);
    KVQ_REQUIRE(reqBuffer, "reqBuffer", kKVQNoMemory);
    err = performCommand(kCommandVerifyPolicy, inputBuffer, inputSize, reqBuffer, &reqBufferSize);
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    KVQ_REQUIRE(reqBufferSize >= sizeof(uint32_t), "reqBufferSize >= sizeof(uint32_t)", kKVQNotFound);
    {
        uint32_t satisfied = 0;
        std::memcpy(&satisfied, reqBuffer, sizeof satisfied);
        err = DeserializeRequirement(reqBuffer + sizeof(uint32_t), reqBufferSize - sizeof(uint32_t), &requirement,
                                     &consumed);
        KVQ_REQUIRE(err == 0, "err == 0 ", err);
        *policySatisfied = satisfied != 0;
        if (tree) {
            *tree = requirement;
            requirement = nullptr;
        }
    }
exit:
    DeallocRequirement(requirement);
    KVQFree(inputBuffer, inputSize);
    KVQFree(reqBuffer, kAnswerBufferSize);
    traceReturning("verifyPolicyInternal", err);
    return err;
}

}  // namespace

KVQContext* KVQContextCreateWithExternalForm(const void* externalForm, uint32_t dataLength) {
    traceCalled("KVQContextCreateWithExternalForm");
    int32_t err = 0;
    KVQContext* ref = nullptr;
    uint8_t* outBuffer = nullptr;
    size_t outSize = sizeof(uint32_t) + sizeof(uint8_t);
    uint32_t valid = 0;
    KVQ_REQUIRE(externalForm, "externalForm", kKVQBadArgument);
    KVQ_REQUIRE(dataLength == sizeof(KVQHandle), "dataLength == sizeof(KVQHandle)", kKVQBadArgument);
    err = init();
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    outBuffer = KVQAllocate(outSize);
    KVQ_REQUIRE(outBuffer, "outBuffer", kKVQNoMemory);
    err = performCommand(kCommandCheckHandle, externalForm, sizeof(KVQHandle), outBuffer, &outSize);
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
    KVQ_REQUIRE(outSize == sizeof(uint32_t) + sizeof(uint8_t), "outSize == sizeof(uint32_t) + sizeof(uint8_t)",
                kKVQNotFound);
    std::memcpy(&valid, outBuffer, sizeof valid);
    gTraceLevel = outBuffer[4];
    if (valid) {
        ref = reinterpret_cast<KVQContext*>(KVQAllocate(sizeof(KVQContext)));
        if (ref) std::memcpy(ref->bytes, externalForm, sizeof ref->bytes);
    }
    KVQ_REQUIRE(ref, "ref", kKVQNoMemory);
exit:
    // The short answer holds nothing secret: released as it is.
    if (outBuffer) {
        std::free(outBuffer);
        gAllocatedBytes -= sizeof(uint32_t) + sizeof(uint8_t);
    }
    if (tracing()) std::printf("%s%s: returning, err = %p.\n", kTracePrefix, "KVQContextCreateWithExternalForm",
                               static_cast<void*>(ref));
    return ref;
}

int32_t KVQContextDelete(KVQContext* context, bool destroy) {
    traceCalled("KVQContextDelete");
    int32_t err = 0;
    KVQ_REQUIRE(context, "context", kKVQBadArgument);
    if (destroy) {
        err = init();
        if (err == 0) err = performCommand(kCommandDelete, context->bytes, sizeof context->bytes, nullptr, nullptr);
        KVQ_REQUIRE(err == 0, "err == 0 ", err);
    }
    KVQFree(reinterpret_cast<uint8_t*>(context), sizeof(KVQContext));
exit:
    traceReturning("KVQContextDelete", err);
    return err;
}

void KVQContextVerifyPolicyEx(KVQContext* context, const char* policyId, uint8_t flag,
                              const KVQVerifyParameter* parameters, uint32_t parametersCount, uint32_t option,
                              const KVQVerifyCompletion& processRequirement) {
    traceCalled("KVQContextVerifyPolicyEx");
    int32_t err = 0;
    bool satisfied = false;
    KVQRequirement* tree = nullptr;
    if (!processRequirement) {
        KVQAssertFailed("processRequirement", kFile, __LINE__);
        if (tracing()) std::printf("%s%s: returning.\n", kTracePrefix, "KVQContextVerifyPolicyEx");
        return;
    }
    KVQ_REQUIRE(context, "context", kKVQBadArgument);
    KVQ_REQUIRE(policyId, "policyId", kKVQBadArgument);
    KVQ_REQUIRE(parametersCount <= 1, "parametersCount <= 1", kKVQTooManyParameters);
    KVQ_REQUIRE(!parametersCount || parameters, "parameters", kKVQBadArgument);
    err = verifyPolicyInternal(context, policyId, flag, parametersCount ? parameters : nullptr, option, &satisfied,
                               &tree);
    KVQ_REQUIRE(err == 0, "err == 0 ", err);
exit:
    processRequirement(err, err == 0 && satisfied, tree);
    DeallocRequirement(tree);
    if (tracing()) std::printf("%s%s: returning.\n", kTracePrefix, "KVQContextVerifyPolicyEx");
}

uint8_t KVQTraceLevel() { return gTraceLevel; }

void KVQResetForTesting() {
    if (gOpened) kernel::closeUserClient(gConnection);
    gConnection = 0;
    gOpened = false;
    gTraceLevel = 60;
}

}  // namespace tapnard
