/*
 * Hands the arguments to runPlayer and returns its result as exit status.
 */
#include "app/startup.h"

int main(int argc, char **argv) { return km::runPlayer(argc, argv); }
