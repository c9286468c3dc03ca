// PeltoMaps: the maps app. The shell launches it from its icon; its job starts it by hand.
#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/App/PeltoMapsProgram.h"

int main(int argc, char** argv) {
    peltomaps::PeltoMapsProgramSetUp();
    return kestros::scene::applicationMain(argc, argv, peltomaps::kMapsAppClassName, peltomaps::kAppDelegateClassName,
                                           peltomaps::PeltoMapsProgramOptions());
}
