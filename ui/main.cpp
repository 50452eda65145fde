#include "glimtraceapp.h"

int main(int, char **argv)
{
    return GlimtraceMain(argv[0]);
}
