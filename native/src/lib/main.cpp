/*
 * Starts the program by calling `qvn::run`, which does not return.
 */
#include "lib/run.h"

int main() { qvn::run(); }
