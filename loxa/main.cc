/*
 * Hands the process's arguments to LoxaMain and returns its result as the exit status.
 */
#include "loxa/command_line.h"

int main(int argc, char** argv) { return loxa::LoxaMain(argc, argv); }
