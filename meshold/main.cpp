// meshold: the network daemon. Each line is one start-up step, in the order the daemon needs
// them: its settings first, then its managers, then its service, and only then does it say it
// serves.
#include "kestros/net/DynamicStore.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/meshold_wiring.h"

int main() {
    // The store names services after the host's interfaces: the kernel's table holds them too.
    kestros::net::adoptInterfaces(kestros::net::hostInterfaces());
    meshold_set_initial_log_filter();
    meshold_register_settings_notification();
    meshold_watch_settings_files();
    settings_changed();
    meshold_log_version();
    meshold_reload_managed_network_settings();
    meshold_install_neighbours();
    meshold_create_managers();
    meshold_start_service();
    meshold_install_signal_handlers();
    meshold_register_launch_events();
    init_meshold_directory();
    meshold_start_application_state_observer();
    meshold_started_notify_state(1, true);
    return meshold_run();
}
