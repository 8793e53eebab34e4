// TarvikMPI: Tarvik's summary of one LAS or LAZ file, or of a list of them,
// from many processes and machines.
#include "mpi_driver.h"

int main(int argc, char **argv) { return runTarvikMPI(argc, argv); }
