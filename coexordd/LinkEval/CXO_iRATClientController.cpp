/*
 * Connects one iRAT client with the link evaluation managers in both directions. An incoming
 * message is converted to a property list, tagged with the client's type, checked for its
 * application list and handed to the manager that its identifier selects. On the way out, three
 * notification methods walk mHandoverContexts, collect a record for each context to be reported
 * and send the records as one message. The list methods maintain those contexts, and the client
 * type is worked out from the process id where it is needed.
 */
#include "coexordd/LinkEval/CXO_iRATClientController.h"

#include <algorithm>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "kestros/qpc/Convert.h"

using kestros::plist::Value;

namespace {
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
}  // namespace

// The default text keeps the result non-null, so it can go straight into a %s format for
// ClientUnknown as well.
const char* CXO_ClientTypeName(int64_t clientType) {
    switch (clientType) {
    case ClientTelvane: return "ClientTelvane";
    case ClientMeshold: return "ClientMeshold";
    case ClientLKS: return "ClientLKS";
    case ClientLKSTool: return "ClientLKSTool";
    case ClientIMGVideo: return "ClientIMGVideo";
    default: return "UNKNOWN_CXO_CLIENT_TYPE!!!";
    }
}

CXO_iRATClientController::CXO_iRATClientController()
    : mQueue(kestros::dispatch::Queue::createSerial("com.quillon.Coexord.iRATClient")) {}

// Worked out from the process id at each call and not stored, so the controller must have been
// given its kind first. A kind that is not listed gives ClientUnknown, and forward() carries on
// with that value.
int32_t CXO_iRATClientController::getMyClientType() const {
    const int64_t kind = getProcessId();
    CXN_Logging::logLevel(IRAT_Info, "getMyClientType, myProcessID: %lld", static_cast<long long>(kind));
    switch (kind) {
    case CXOTelvane: return ClientTelvane;
    case CXOMeshold: return ClientMeshold;
    case CXOLksClient: return ClientLKS;
    case CXOLksTool: return ClientLKSTool;
    case CXOIMGVideo: return ClientIMGVideo;
    default: CXN_Logging::logLevel(IRAT_Info, "myClientType = ClientUnknown"); return ClientUnknown;
    }
}

void CXO_iRATClientController::handleMessage(const kestros::qpc::qpc_object_t& message) {
    auto converted = kestros::qpc::toPlist(message);
    // forward() builds a dictionary from the message, so whatever does not convert to one has to
    // stop here.
    if (!converted || !converted->isDictionary()) {
        CXN_Logging::logLevel(IRAT_Error, "Received unsupported iRAT client message");
        return;
    }
    const uint64_t id = CXN_Message::idOf(message);
    CXN_Logging::logLevel(IRAT_TrHOMgr, "Received message-id: %lld from iRAT Client, params are %s",
                          static_cast<long long>(id), converted->description().c_str());
    switch (id) {
    case 400:
    case 401:
    case 402:
    case 403:
    case 404:
    case 405:
    // The content is moved out here, which is why its description is logged before the switch.
    case 600: forward(id, std::move(*converted)); break;
    default: CXN_Logging::logLevel(IRAT_TrHOMgr, "Received unsupported iRAT client message"); break;
    }
}

void CXO_iRATClientController::forward(uint64_t id, Value message) {
    const int32_t clientType = getMyClientType();
    kestros::plist::Dictionary tagged(message);
    // The tag travels inside the message, so a manager can tell the client types apart without
    // asking this controller.
    tagged.set("kClientType", Value(uint64_t(clientType)));
    Value out = std::move(tagged).freeze();
    // 600 goes straight to the routing below. For the other identifiers, missing arguments,
    // arguments that are not a dictionary or a list that is not an array end in one error line,
    // and no manager is called.
    if (id != 600) {
        // args and list point into out, so out must stay alive and unchanged while the records are
        // read.
        const Value* args = out.get("kMessageArgs");
        const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
        if (!list || !list->isArray()) {
            const char* line = "";
            switch (id) {
            case 400: line = "Discarding invalid Subscribe message from FNK client"; break;
            case 401: line = "Discarding invalid status update message from Telvane client"; break;
            case 402: line = "Discarding invalid Subscribe message from LKS client"; break;
            case 403: line = "Discarding invalid status update message from LKS client"; break;
            case 404:
                // Only 404 words its line by the place of the failure: the first text means the
                // arguments are a dictionary but the list is not usable, the second that the
                // arguments themselves are missing or of another type.
                line = (args && args->isDictionary()) ? "Discarding invalid Subscribe message from CM client"
                                                      : "Discarding invalid Subscribe message from CM  client";
                break;
            default: line = "Discarding invalid status update message from CM client"; break;
            }
            CXN_Logging::logLevel(IRAT_Error, "%s", line);
            return;
        }
        int index = 0;
        // This pass only logs. A field that is absent shows as 0 in the log while the message goes
        // on without it, and an empty list is accepted with no record lines.
        for (const Value& record : list->elements()) {
            // The even identifiers are subscriptions and log the wanted link quality and
            // bandwidth; 401, 403 and 405 are status updates and log the link type in use.
            if (id == 400 || id == 402 || id == 404)
                CXN_Logging::logLevel(IRAT_Info, "%s: Record#=%d, Application Type=%llu, LinkQoS=%llu, Bandwidth=%llu Client Type=%d(%s)",
                                      "handleLinkPrefSubscribe", index, ull(record.getUInt("kCXOApplicationType").value_or(0)),
                                      ull(record.getUInt("kCXODesiredLinkQoS").value_or(0)),
                                      ull(record.getUInt("kCXODesiredBandwidth").value_or(0)), clientType,
                                      CXO_ClientTypeName(clientType));
            else
                CXN_Logging::logLevel(IRAT_Info, "Application Type=%llu, LinkType=%llu ",
                                      ull(record.getUInt("kCXOApplicationType").value_or(0)),
                                      ull(record.getUInt("kCXOLinkType").value_or(0)));
            ++index;
        }
    }
    // 400 and 401 go to the hand-over manager, 404 and 405 to the bandwidth manager, and what is
    // left, 402, 403 and 600, to the LKS manager. The last branch does not check, so a new
    // identifier let in by handleMessage would land there unless it gets a branch of its own.
    if (id == 400 || id == 401) CXO_HandoverManagerSingleton().updateControllerState(out);
    else if (id == 404 || id == 405) CXO_BWEvalManagerSingleton().updateControllerState(out);
    else CXO_LKSLinkEvalManagerSingleton().updateControllerState(out);
}

// Duplicates are not filtered: a context added twice would be reported twice.
void CXO_iRATClientController::addMobilityContextToList(std::shared_ptr<CXO_Mobility_Context> context) {
    mHandoverContexts.push_back(std::move(context));
    existingContexts();
}

// Compares pointers, not application types, and removes each entry for that object. For a context
// that is not listed the list stays as it is, and the count is still logged.
void CXO_iRATClientController::removeMobilityContextFromList(const std::shared_ptr<CXO_Mobility_Context>& context) {
    std::erase(mHandoverContexts, context);
    existingContexts();
}

// Drops only this client's references: a context held elsewhere lives on, and it is not
// deactivated here.
void CXO_iRATClientController::removeAllMobilityContextsFromList() {
    mHandoverContexts.clear();
    CXN_Logging::logLevel(IRAT_Info, "Released all mobility contests from iRAT Client");
}

// Compares the unmapped application type. If two contexts share it, the one added first is
// returned; null means none matches.
std::shared_ptr<CXO_Mobility_Context> CXO_iRATClientController::getMobilityContextFromList(uint64_t applicationType) const {
    for (const auto& c : mHandoverContexts)
        if (c->getApplicationType() == applicationType) return c;
    return nullptr;
}

std::shared_ptr<CXO_Mobility_Context> CXO_iRATClientController::getStaleContextFromList() const {
    for (const auto& c : mHandoverContexts)
        if (c->mobilityContextStale()) return c;
    return nullptr;
}

// Searches again from the start after each removal, so no iterator outlives a change to the list.
// The local pointer is a copy, so the removal does not compare against an entry it is erasing, and
// the loop ends because each round shortens the list.
void CXO_iRATClientController::purgeStaleMobilityContexts() {
    while (auto stale = getStaleContextFromList()) removeMobilityContextFromList(stale);
}

void CXO_iRATClientController::deactivateMobilityContexts() {
    for (const auto& c : mHandoverContexts) c->activateMobilityContext(false);
}

void CXO_iRATClientController::existingContexts() const {
    const int32_t type = getMyClientType();
    CXN_Logging::logLevel(IRAT_TrHOMgr, "Client Type: %d(%s), Number of active sessions: %lu", type, CXO_ClientTypeName(type),
                          static_cast<unsigned long>(mHandoverContexts.size()));
}

// At connection setup each context that is not stale is reported, flagged or not; later only the
// flagged ones are. With A stale and flagged, B flagged and C neither, setup reports B and C and
// then drops A, while a later call reports A and B.
void CXO_iRATClientController::handleLinkPreferenceNotification(bool atConnectionSetup) {
    CXN_Logging::logLevel(IRAT_TrHOMgr, "handleLinkPreferenceNotification: Total number of contexts in iRAT client: %d",
                          int(mHandoverContexts.size()));
    kestros::plist::Array records;
    for (const auto& c : mHandoverContexts) {
        const bool include = atConnectionSetup ? !c->mobilityContextStale() : c->linkPreferenceNotificationRequired();
        if (!include) continue;
        // This client gets the mapped application type, while the log line names the unmapped one.
        // The cast through uint32_t keeps a negative link type or reason within 32 bits: -1 goes
        // out as 4294967295, not as 18446744073709551615.
        records.append(Value::dictionary({{"kCXOApplicationType", Value(c->getMappedApplicationType())},
                                          {"kCXOLinkType", Value(uint64_t(uint32_t(c->getConnectedLinkType())))},
                                          {"kCXOLinkTypeChangeReasonCode", Value(uint64_t(uint32_t(c->getHandoverReasonType())))}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "{%s}Link Preference Notification required for application type =%lld, preferred = %d(%s)",
                              CXO_ApplicationTypeName(c->getApplicationType()),
                              static_cast<long long>(c->getMappedApplicationType()), c->getConnectedLinkType(),
                              CXO_LinkTypeName(c->getConnectedLinkType()));
    }
    // An empty list is not sent; the client gets no message when nothing qualifies.
    if (records.size() > 0) {
        sendLinkPreference(kCXOLinkPreferenceNotification,
                           Value::dictionary({{"kCXOApplicationTypeList", std::move(records).freeze()}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "Sending Link Preference Notification.");
    } else {
        CXN_Logging::logLevel(IRAT_TrHOMgr, "No need to send link preference notification.");
    }
    if (atConnectionSetup) {
        // Purging has to wait until the loop above is done, because it erases from the list being
        // walked. It also comes before the deactivation, so only the contexts that remain are
        // deactivated.
        purgeStaleMobilityContexts();
        deactivateMobilityContexts();
    }
}

// The argument is ignored: connection setup makes no difference here, and no context is purged or
// deactivated. Only flagged contexts are reported.
void CXO_iRATClientController::handleLinkPreferenceNotificationCM(bool) {
    CXN_Logging::logLevel(IRAT_TrHOMgr, "handleLinkPreferenceNotification: Total number of contexts in iRAT client: %d",
                          int(mHandoverContexts.size()));
    kestros::plist::Array records;
    for (const auto& c : mHandoverContexts) {
        if (!c->linkPreferenceNotificationRequired()) continue;
        // Uses the application type as stored, without the mapping, and adds the bandwidth
        // estimates with their moving counterparts.
        records.append(Value::dictionary({{"kCXOApplicationType", Value(c->getApplicationType())},
                                          {"kCXOLinkType", Value(uint64_t(uint32_t(c->getConnectedLinkType())))},
                                          {"kCXOCurrentLinkBandwidthEstimateMin", Value(c->getMinEvalBW())},
                                          {"kCXOCurrentLinkBandwidthEstimateMax", Value(c->getMaxEvalBW())},
                                          {"kCXOCurrentLinkMovBandwidthEstimateMin", Value(c->getMinMovEvalBW())},
                                          {"kCXOCurrentLinkMovBandwidthEstimateMax", Value(c->getMaxMovEvalBW())}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "{%s}Link Preference Notification required for application type =%lld, preferred = %d(%s)",
                              CXO_ApplicationTypeName(c->getApplicationType()), static_cast<long long>(c->getApplicationType()),
                              c->getConnectedLinkType(), CXO_LinkTypeName(c->getConnectedLinkType()));
        // Cleared once the record is built, so the next call reports this context only if it has
        // been flagged again. Without this each call would repeat the record.
        c->setLinkPreferenceNotificationRequired(false);
    }
    if (records.size() > 0) {
        sendLinkPreference(kCXOBandwidthLinkPreferenceNotification,
                           Value::dictionary({{"kCXOApplicationTypeList", std::move(records).freeze()}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "Sending Link Preference Notification.");
    } else {
        CXN_Logging::logLevel(IRAT_TrHOMgr, "No need to send link preference notification.");
    }
}

// Works like the CM variant, with the argument ignored and only flagged contexts reported, but a
// record holds just the application type and the link type.
void CXO_iRATClientController::handleLinkPreferenceNotificationLKS(bool) {
    CXN_Logging::logLevel(IRAT_TrHOMgr, "handleLinkPreferenceNotification: Total number of contexts in iRAT client: %d",
                          int(mHandoverContexts.size()));
    kestros::plist::Array records;
    for (const auto& c : mHandoverContexts) {
        if (!c->linkPreferenceNotificationRequired()) continue;
        records.append(Value::dictionary({{"kCXOApplicationType", Value(c->getApplicationType())},
                                          {"kCXOLinkType", Value(uint64_t(uint32_t(c->getConnectedLinkType())))}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "{%s}Link Preference Notification required for application type =%lld, preferred = %d(%s)",
                              CXO_ApplicationTypeName(c->getApplicationType()), static_cast<long long>(c->getApplicationType()),
                              c->getConnectedLinkType(), CXO_LinkTypeName(c->getConnectedLinkType()));
        // The flag goes down before the message is sent, so the send below is the one chance for
        // this record.
        c->setLinkPreferenceNotificationRequired(false);
    }
    if (records.size() > 0) {
        sendLinkPreference(kCXOLKSLinkPreferenceNotification,
                           Value::dictionary({{"kCXOApplicationTypeList", std::move(records).freeze()}}));
        CXN_Logging::logLevel(IRAT_TrHOMgr, "Sending Link Preference Notification.");
    } else {
        CXN_Logging::logLevel(IRAT_TrHOMgr, "No need to send link preference notification.");
    }
}

// The notification methods all send through here, so the conversion from property list to message
// object is done in one place.
void CXO_iRATClientController::sendLinkPreference(uint64_t messageId, const Value& args) {
    sendMessage(messageId, kestros::qpc::fromPlist(args));
}
