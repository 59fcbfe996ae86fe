// Vek7386: watch the inputs and switch the outputs of a digital I/O module.
#include "dio_window.h"
#include "program.h"

int main(int argc, char** argv) { return tarvix::demo::run_program(argc, argv, tarvix::demo::make_vek7386); }
