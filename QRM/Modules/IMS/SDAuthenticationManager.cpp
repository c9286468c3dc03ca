#include "QRM/Modules/IMS/SDAuthenticationManager.h"

#include "QRM/Modules/CallModule/ImsAuthRecords.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace {

// SIM result numbers.
constexpr int32_t kResultRes = 5;
constexpr int32_t kResultCk = 6;
constexpr int32_t kResultIk = 7;
constexpr int32_t kResultKsExtNaf = 8;
constexpr int32_t kResultAuts = 9;
constexpr int32_t kParamNafId = 2;

constexpr int32_t kStatusSuccess = 1;
constexpr int32_t kStatusSyncFailure = 2;
constexpr int32_t kStatusFailure = 3;

fku::StaticLogger authLog() { return makeStaticLogger("5wiAuth"); }

const std::vector<uint8_t>* find(const SimAuthParameters& result, int32_t key) {
    auto it = result.find(key);
    return it == result.end() ? nullptr : &it->second;
}

void respond(const AgentPtr& client, SimAuthType context, const ims::aka::Request& challenge, const SimAuthParameters& result) {
    fku::StaticLogger log = authLog();
    log.log(fku::level::kInfo, "Received callback for AuthChallenge");
    auto response = std::make_unique<ims::aka::Response>();
    response->context = challenge.context;
    response->mode = challenge.mode;
    response->transactionId = static_cast<int32_t>(challenge.transactionId);
    response->result = kStatusFailure;
    switch (context) {
        case kEAP_AKA:
        case kIMS_AKA:
            if (auto res = find(result, kResultRes)) {
                response->result = kStatusSuccess;
                response->success.res = *res;
            } else if (auto auts = find(result, kResultAuts)) {
                response->result = kStatusSyncFailure;
                response->syncFailure.auts = *auts;
            }
            if (auto ik = find(result, kResultIk)) response->success.ik = *ik;
            if (auto ck = find(result, kResultCk)) response->success.ck = *ck;
            break;
        case kIMS_GBA_BS:
            if (auto res = find(result, kResultRes)) {
                response->result = kStatusSuccess;
                response->success.res = *res;
            }
            break;
        case kIMS_GBA_NAF:
            if (auto ks = find(result, kResultKsExtNaf)) {
                response->result = kStatusSuccess;
                response->success.ksExtNaf = *ks;
            }
            break;
        default:
            log.logf(fku::level::kError, "Unknown Auth Context [%s] - Ignoring Auth challenge response", getSimAuthTypeName(context));
            break;
    }
    ims::AuthChallengeResponse message;
    message.response = std::move(response);
    IMSSendAuthChallengeResponse(client, message);
}

void requestAuthentication(const AgentPtr& client, SimAuthType context, const SimAuthParameters& parameters,
                           const ims::aka::Request& challenge) {
    authLog().logf(fku::level::kInfo, "Received challenge for context %s", getSimAuthTypeName(context));
    std::shared_ptr<SimModel> sim = copySharedSimModel();
    if (!sim) {
        // No subscriber model (no SIM on this device): the agent still gets its answer, a failure,
        // rather than waiting for one that never comes.
        authLog().log(fku::level::kError, "No subscriber model, answering the challenge as failed");
        respond(client, context, challenge, {});
        return;
    }
    sim->authenticateUicc("system-determination", context, parameters,
                          [client, context, challenge](const SimAuthParameters& result) { respond(client, context, challenge, result); });
}

}  // namespace

SDAuthenticationManager::SDAuthenticationManager() : queue_(kestros::dispatch::Queue::createSerial("SDAuthenticationManager")) {}

std::vector<uint8_t> SDAuthenticationManager::makeGbabp(const std::vector<uint8_t>& rand, const std::vector<uint8_t>& bTid,
                                                        const std::vector<uint8_t>& keyLifetime) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>* field : {&rand, &bTid, &keyLifetime}) {
        if (field->size() > 255) return {};
        out.push_back(static_cast<uint8_t>(field->size()));
        out.insert(out.end(), field->begin(), field->end());
    }
    return out;
}

void SDAuthenticationManager::handleAuthChallenge(const AgentPtr& client, const kestros::qpc::qpc_object_t& dict,
                                                  bool imsCredentials) const {
    fku::StaticLogger log = authLog();
    if (!client) {
        log.log(fku::level::kError, "handleAuthChallenge. Invalid client handle. Ignoring AUTH request");
        return;
    }
    ims::aka::Request challenge;
    if (!challenge.Deserialize(dict) || !challenge.isValid()) {
        log.log(fku::level::kError, "Failed to deserialize Auth challenge. Can't authenticate");
        return;
    }
    SimAuthParameters parameters;
    switch (challenge.mode) {
        case ims::aka::kAKA:
        case ims::aka::kGBA_BS:
        case ims::aka::kGBA_ME: {
            const SimAuthType context = challenge.mode == ims::aka::kGBA_BS ? kIMS_GBA_BS
                                        : challenge.mode == ims::aka::kAKA && imsCredentials ? kIMS_AKA
                                                                                             : kEAP_AKA;
            parameters[kSimAuthParamRand] = challenge.rand;
            parameters[kSimAuthParamAutn] = challenge.autn;
            requestAuthentication(client, context, parameters, challenge);
            return;
        }
        case ims::aka::kGBA_NAF: {
            std::vector<uint8_t> gbabp = makeGbabp(challenge.rand, challenge.bTid, challenge.keyLifetime);
            if (gbabp.empty()) {
                // A field longer than its length byte would write a corrupt file.
                log.log(fku::level::kError, "Failed to deserialize Auth challenge. Can't authenticate");
                return;
            }
            parameters[kParamNafId] = challenge.nafId;
            auto proceed = [client, parameters, challenge](bool success) {
                if (success) authLog().log(fku::level::kInfo, "Successful write to EF-GBABP (Bootstrapping parameters)");
                else authLog().log(fku::level::kError, "Failed to write to EF-GBABP (Bootstrapping parameters)");
                requestAuthentication(client, kIMS_GBA_NAF, parameters, challenge);
            };
            if (std::shared_ptr<SimModel> sim = copySharedSimModel()) sim->writeFile(kEfGbabp, gbabp, proceed);
            else proceed(false);
            return;
        }
        default:
            log.logf(fku::level::kError, "Can't authenticate. Auth Mode [%s] not handled", ims::aka::asString(challenge.mode).c_str());
            return;
    }
}
