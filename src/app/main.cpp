/*
 * Passes the arguments on; what runServer returns becomes the exit status.
 */
#include "app/lifecycle.h"

int main(int argc, char** argv) { return brevant::runServer(argc, argv); }
