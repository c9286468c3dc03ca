// meshold: the network daemon. Each line is one start-up step, in the order the daemon needs
// them: its settings first, then its managers, then its service, and only then does it say it
// serves.
#include "meshold/Core/meshold_daemon.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Power/NETPowerManager.h"

namespace {

// The managers in the order they rely on each other: power first, then (as their areas join)
// policy and agents, then the interface manager, which tells the power manager when an
// interface comes up and answers its radio question.
void meshold_install_managers() {
    auto& glue = meshold_neighbours();
    glue.createManagers.push_back([] { NETPowerManager::sharedPowerManager(); });
    glue.createManagers.push_back(meshold_interface_manager_setup);
    glue.infoSections.push_back([] {
        auto manager = NETInterfaceManager::sharedInterfaceManager();
        return manager ? manager->privateDescription() + "\n" : std::string();
    });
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
