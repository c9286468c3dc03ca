#pragma once

// Backup-restore history (test 3745); shares its header with the backup history test.
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"
