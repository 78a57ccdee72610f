// The device's static tables derived from the catalogues (names, defaults, support, FIFO
// kinds), the peripheral names, the gain table and the process-wide property map.
#include <cmath>

#include "AAudioDev.h"
#include "AAudioDevInternal.h"

#define KIV_NAME_OF(n, id, name, ...) name,
const char* AAudioDev::sKivDevparamNames[kKivNDevParams] = {KIV_DEVPAR_LIST(KIV_NAME_OF)};
const char* const AAudioDev::sKivChnlparNames[kKivNChnlParams] = {KIV_CHNLPAR_LIST(KIV_NAME_OF)};
const char* const AAudioDev::sKivBusparNames[kKivNBusParams] = {KIV_BUSPAR_LIST(KIV_NAME_OF)};
const char* const kKivFifoTypeNames[kKivNFifoTypes] = {KIV_FIFOTYPE_LIST(KIV_NAME_OF)};
#undef KIV_NAME_OF

AAudioDev* AAudioDev::sDesignatedReportKiv = nullptr;
AAudioDev* AAudioDev::sDesignatedResetKiv = nullptr;

namespace {
// Every list holds its rows in number order with no gaps, so an entry's place is its number.
#define KIV_NUMBER_OF(n, ...) n,
constexpr int kDevNumbers[] = {KIV_DEVPAR_LIST(KIV_NUMBER_OF)};
constexpr int kChnlNumbers[] = {KIV_CHNLPAR_LIST(KIV_NUMBER_OF)};
constexpr int kBusNumbers[] = {KIV_BUSPAR_LIST(KIV_NUMBER_OF)};
constexpr int kFifoNumbers[] = {KIV_FIFOTYPE_LIST(KIV_NUMBER_OF)};
#undef KIV_NUMBER_OF
template <int N>
constexpr bool numberedInOrder(const int (&nums)[N]) {
    for (int i = 0; i < N; ++i)
        if (nums[i] != i) return false;
    return true;
}
static_assert(numberedInOrder(kDevNumbers), "device parameters listed in number order");
static_assert(numberedInOrder(kChnlNumbers), "channel parameters listed in number order");
static_assert(numberedInOrder(kBusNumbers), "bus parameters listed in number order");
static_assert(numberedInOrder(kFifoNumbers), "FIFO types listed in code order");

struct GainTable {
    int32_t v[257];
    GainTable() {
        // Constant-power pan law in Q29: cos(i/256 * pi/2).
        const double halfPi = 1.5707963267948966;
        for (int i = 0; i <= 256; ++i)
            v[i] = static_cast<int32_t>(std::llround(536870912.0 * std::cos(i / 256.0 * halfPi)));
    }
};
const GainTable sGainTable;

const char* const kPeriphNames[7] = {
    "No peripheral",      "Analog interface box", "Digital interface box", "Multichannel interface box",
    "Sync interface box", "Internal A/D converter", "Internal D/A converter",
};
}  // namespace

#define KIV_DEV_DEFAULT_OF(n, id, name, dflt, support) dflt,
const int64_t AAudioDev::kDevParamDefaults[kKivNDevParams] = {KIV_DEVPAR_LIST(KIV_DEV_DEFAULT_OF)};
#undef KIV_DEV_DEFAULT_OF
#define KIV_DEFAULT_OF(n, id, name, dflt) dflt,
const int32_t AAudioDev::kChnlParamDefaults[kKivNChnlParams] = {KIV_CHNLPAR_LIST(KIV_DEFAULT_OF)};
const int32_t AAudioDev::kBusParamDefaults[kKivNBusParams] = {KIV_BUSPAR_LIST(KIV_DEFAULT_OF)};
#undef KIV_DEFAULT_OF

#define KIV_SUPPORT_OF(n, id, name, dflt, support) support,
const kivParSupport_t kKivDevParSupport[kKivNDevParams] = {KIV_DEVPAR_LIST(KIV_SUPPORT_OF)};
#undef KIV_SUPPORT_OF
#define KIV_KIND_OF(n, id, name, kind) kind,
const kivFifoKind_t kKivFifoKinds[kKivNFifoTypes] = {KIV_FIFOTYPE_LIST(KIV_KIND_OF)};
#undef KIV_KIND_OF

const int32_t* KivGainTable() { return sGainTable.v; }

const char* KivPeriphName(int type) { return kPeriphNames[(type >= 0 && type < 7) ? type : 0]; }

const char* KivDevParamName(int32_t par) {
    return (par >= 0 && par < kKivNDevParams) ? AAudioDev::sKivDevparamNames[par] : "(no such parameter)";
}

CoreServices::PropertyMap<kivStaticProperty_t>& AAudioDev::GetKIVPropertyMap() {
    static CoreServices::PropertyMap<kivStaticProperty_t> sMap;
    return sMap;
}
