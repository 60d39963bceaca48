// The ixo program: runs one command line and turns every stop into console text and an exit status.
#include "driver/entry.h"

int main(int argc, char** argv) { return ixo::run_program(argc, argv); }
