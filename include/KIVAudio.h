// Umbrella header of the library: includes every exported header.
#pragma once

#include "AObject.h"
#include "APlayerClock.h"
#include "AlertableTimer.h"
#include "CoreServices.h"
#include "PropertyMap.h"
#include "SysAtomic.h"
#include "Threads.h"
#include "XError.h"

#include "AAudioDev.h"
#include "ACtrlBiFifo.h"
#include "ARecordLog.h"
#include "APeakMeter.h"
#include "AudioSampleHighPerfExport.h"
#include "AudioSampleHighPerfRoutines.h"
#include "KIVFilterDesign.h"
#include "KIVSampleTypes.h"
#include "KIVbiFiFo.h"
#include "SRconverter.h"
#include "SRconverterSimple.h"
#include "SincInterpSRconverter.h"
