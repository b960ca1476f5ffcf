#include "runner/command_runner.h"
