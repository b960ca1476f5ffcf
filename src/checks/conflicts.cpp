#include "checks/conflicts.h"
