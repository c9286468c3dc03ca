// keyvard: the account authentication daemon. It says it starts, opens its service and its event
// handlers, and runs the main loop until the process is told to end.
#include "keyvard/Daemon/KeyvardMain.h"

int main() { return keyvard::keyvardMain(); }
