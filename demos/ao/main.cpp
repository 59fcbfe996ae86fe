// Vek7319: drive an analog output module.
#include "ao_window.h"
#include "program.h"

int main(int argc, char** argv) { return tarvix::demo::run_program(argc, argv, tarvix::demo::make_vek7319); }
