// Vek7373: watch and drive a thermocouple module.
#include "program.h"
#include "tc_window.h"

int main(int argc, char** argv) { return tarvix::demo::run_program(argc, argv, tarvix::demo::make_vek7373); }
