#pragma once

// The activity-client service as the manager sees it: made from the manager at its creation
// (TRKPivantaManagerEnvironment::makeClientsController), answering the ordered items and
// following the manager's resume and suspend.

#include <memory>

#include "trailmand/Server/TRKActivityInfo.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

class TRKDedoZeduzedeClientProcessesController;

std::shared_ptr<TRKDedoZeduzedeClientsService> TRKMakeDedoZeduzedeClientsController(
    const std::shared_ptr<TRKPivantaManager>& manager);

// The controller behind a service made above (none for other services).
std::shared_ptr<TRKDedoZeduzedeClientProcessesController> TRKClientsControllerOf(
    const std::shared_ptr<TRKDedoZeduzedeClientsService>& service);

// Records between the app-facing value and the platform's record.
TRKActivityInfo TRKActivityInfoFromRecord(const kestros::activity::KRTrailmarkInfo& record);
kestros::activity::KRTrailmarkInfoPtr TRKRecordFromActivityInfo(const TRKActivityInfo& info);

}  // namespace trailmand
