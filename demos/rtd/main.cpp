// Vek7341: watch and drive an RTD module.
#include "program.h"
#include "rtd_window.h"

int main(int argc, char** argv) { return tarvix::demo::run_program(argc, argv, tarvix::demo::make_vek7341); }
