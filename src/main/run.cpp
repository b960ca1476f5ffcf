#include "main/run.h"

namespace hostprep {

int run(int, char**) { return 1; }

}  // namespace hostprep
