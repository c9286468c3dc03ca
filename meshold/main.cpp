// meshold: the network daemon. Each line is one start-up step, in the order the daemon needs
// them: its settings first, then its managers, then its service, and only then does it say it
// serves.
#include "meshold/Core/meshold_daemon.h"
#include <cstdlib>

#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/InterfaceManager/NETInterfaceManagerNeighbours.h"
#include "meshold/Managers/NETManagersCoreHooks.h"
#include "meshold/Power/NETPowerManager.h"

namespace {

// The managers in the order they rely on each other: power first, then (as their areas join)
// policy and agents, then the interface manager, which tells the power manager when an
// interface comes up and answers its radio question, then the quality manager, and last the
// fallback watcher, which follows both.
void meshold_install_managers() {
    meshold_interface_manager_install_neighbours();
    auto& glue = meshold_neighbours();
    glue.createManagers.push_back([] { NETPowerManager::sharedPowerManager(); });
    glue.createManagers.push_back(meshold_interface_manager_setup);
    glue.infoSections.push_back([] {
        char* text = cellular_copy_description();
        std::string out = text ? text : "";
        free(text);
        return out;
    });
    glue.infoSections.push_back([] {
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        return manager ? manager->privateDescription() + "\n" : std::string();
    });
    meshold_managers_install_core_hooks();
    glue.createManagers.push_back([] { NETCellularFallbackWatcher::sharedWatcher(); });
}

}  // namespace

int main() {
    meshold_install_managers();
    meshold_set_initial_log_filter();
    meshold_register_settings_notification();
    meshold_watch_settings_files();
    settings_changed();
    meshold_log_version();
    meshold_reload_managed_network_settings();
    meshold_create_managers();
    meshold_start_service();
    meshold_install_signal_handlers();
    meshold_register_launch_events();
    init_meshold_directory();
    meshold_start_application_state_observer();
    meshold_started_notify_state(1, true);
    return meshold_run();
}
