#include <malloc.h>

#include "main/run.h"

int main(int argc, char** argv) {
  // One run, then the process ends: memory freed along the way (a list's old room as it grows,
  // the configuration's text once its record is made) is kept for what comes next rather than
  // handed back to the kernel, whose fresh pages would each cost a page fault again. Large
  // blocks come from the same heap for the same reason. Failures leave malloc's defaults, which
  // work as well.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  return hostprep::run(argc, argv);
}
