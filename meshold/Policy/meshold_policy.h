#pragma once

// What the daemon's start-up takes from this area, in its order: the policy and agent managers
// after the power manager, the data-protection manager after the interface manager, the
// admission gate's set-up with the other class set-ups, and the data-protection section of the
// information text after the power section.

#include <string>

void meshold_policy_create_policy_and_agent_managers();
void meshold_policy_create_data_protection_manager();
void meshold_policy_setup_brisel();
// "-- Data Protection Class: <class> --" and a line end.
std::string meshold_policy_data_protection_section();
