// Where each output of the sinc converter reads its input: output n lies n * src / dest input
// samples into the stream, split exactly into the input sample floor(n * src / dest) and the
// filter phase floor(frac * L), and stepped from one output to the next without division.
#pragma once

#include <cstdint>

namespace kivsrc {

class SincPosition {
public:
    // Output n of src -> dest with L phases; n * src must fit 64 bits.
    SincPosition(int64_t src, int64_t dest, int64_t phases, int64_t n)
        : iDest(dest),
          iPhases(phases),
          iStepWhole(src / dest),
          iStepRem(src % dest),
          iPhaseStepWhole(iStepRem * phases / dest),
          iPhaseStepRem(iStepRem * phases % dest) {
        const int64_t x = n * src;
        iInput = x / dest;
        iRem = x % dest;
        iPhase = iRem * phases / dest;
        iPhaseRem = iRem * phases % dest;
    }

    int64_t Input() const { return iInput; }
    // 0 <= Phase() < L.
    int64_t Phase() const { return iPhase; }

    // On to the next output.
    void Next() {
        iInput += iStepWhole;
        iRem += iStepRem;
        iPhase += iPhaseStepWhole;
        iPhaseRem += iPhaseStepRem;
        if (iPhaseRem >= iDest) {
            iPhaseRem -= iDest;
            ++iPhase;
        }
        if (iRem >= iDest) {
            // A whole input sample more: the remainder times L drops by dest * L.
            iRem -= iDest;
            ++iInput;
            iPhase -= iPhases;
        }
    }

private:
    int64_t iDest;
    int64_t iPhases;
    int64_t iStepWhole, iStepRem;            // src = iStepWhole * dest + iStepRem
    int64_t iPhaseStepWhole, iPhaseStepRem;  // iStepRem * L = iPhaseStepWhole * dest + iPhaseStepRem
    int64_t iInput, iRem;                    // n * src = iInput * dest + iRem, 0 <= iRem < dest
    int64_t iPhase, iPhaseRem;               // iRem * L = iPhase * dest + iPhaseRem, 0 <= iPhaseRem < dest
};

}  // namespace kivsrc
