/* update_header on the file named by its one argument, as a program of its
 * own: the tests run it with standard streams closed or the fault shim
 * preloaded. */
#include "Korvane_LiDAR.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    update_header(argv[1]);
    return 0;
}
