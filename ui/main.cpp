/*
 * Sees to the standard descriptors before GlimtraceMain runs the program.
 */
#include "comport.h"
#include "glimtraceapp.h"

int main(int argc, char **argv)
{
    TakeClosedStandardDescriptors();
    return GlimtraceMain(argc, argv);
}
