/*
 * Hands the command line to RunProgram, whose result becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return loxa::RunProgram(argc, argv); }
