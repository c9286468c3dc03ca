#pragma once

// The fitness UI framework: workout metrics per activity, the wearer's units and settings, texts,
// colours, fonts and heart-rate buffers. Everything but the settings and units runs anywhere;
// the unit manager, the fonts and the colours are used on the main thread.

#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/FitnessTypes.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/HeartRateBuffer.h"
#include "kestros/fitness/HeartRateStatusView.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"
#include "kestros/fitness/WorkoutData.h"
