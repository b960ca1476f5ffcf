#include "tasks/tasks.h"
