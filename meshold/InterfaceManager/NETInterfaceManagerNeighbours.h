#pragma once

// The interface manager's neighbours in the daemon: the cellular module tells it after every
// telephony notification and answers its roaming and radio questions, the power manager reads
// the radio state through it, and the cellular fallback watcher follows its primary interface
// (and the quality manager's advice). Start-up calls this once, before it creates the managers.
void meshold_interface_manager_install_neighbours();
