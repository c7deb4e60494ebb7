// The texture tests' one compiled copy of the sampler family (see
// sampler_members.h).
#include "sampler_members.h"

namespace kavri::tex {
KAVRI_TEST_SAMPLER_FAMILY()
}  // namespace kavri::tex
