// PeltoDiagnostics: the diagnostics app. The shell launches it from its icon; its job starts it by
// hand.
#include "PeltoDiagnostics/App/PLGProgram.h"

int main(int argc, char** argv) {
    diagnostics::PLGProgramSetUp();
    return diagnostics::PLGProgramMain(argc, argv);
}
