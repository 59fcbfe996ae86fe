// Vek7362: watch and drive a voltage and current input module.
#include "ai_window.h"
#include "program.h"

int main(int argc, char** argv) { return tarvix::demo::run_program(argc, argv, tarvix::demo::make_vek7362); }
