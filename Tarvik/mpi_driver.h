// TarvikMPI: the same run as Tarvik's, spread over the processes of an MPI
// job (mpirun, srun), printing exactly what one process prints.
#pragma once

// This process's part of the job's run, between MPI_Init and MPI_Finalize:
// process 0 returns the run's status, the others 0.
int runTarvikMPI(int argc, char **argv);
