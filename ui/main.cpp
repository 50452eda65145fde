#include "glimtraceapp.h"

int main(int argc, char **argv)
{
    return GlimtraceMain(argc, argv);
}
