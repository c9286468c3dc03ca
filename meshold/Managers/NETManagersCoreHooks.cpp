/*
 * Fills three slots of the daemon's neighbours object with lambdas; installing them creates no
 * manager, each manager being created on first use by whichever slot runs first.
 */
#include "meshold/Managers/NETManagersCoreHooks.h"

#include "meshold/Core/meshold_daemon.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Managers/NETQualityManager.h"

void meshold_managers_install_core_hooks() {
    auto& glue = meshold_neighbours();
    glue.managers.quality = [] { NETQualityManager::sharedManager(); };
    glue.createMetricsManager = [] { NETMTXManager::sharedMTXManager(); };
    glue.info.quality = [] {
        auto manager = NETQualityManager::sharedManager();
        // The manager is null when its set-up failed, and the section is then empty.
        return manager ? manager->privateDescription() : std::string();
    };
}
