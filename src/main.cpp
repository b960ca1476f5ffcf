#include "main/run.h"

int main(int argc, char** argv) { return hostprep::run(argc, argv); }
