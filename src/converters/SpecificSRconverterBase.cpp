// The typed converter bases, instantiated here once for the three sample types: their vtables
// and typeinfo have one home in the library, whatever the compiler inlines elsewhere.
#include "KIVSampleTypes.h"
#include "SRconverter.h"

template class SpecificSRconverterBase<int16_t>;
template class SpecificSRconverterBase<Packed24BitSample>;
template class SpecificSRconverterBase<int32_t>;
