/*
 * Passes the arguments after the program name to tool_run and exits with its status.
 */
#include "tonekit/tonekit.h"

int main(int argc, char** argv)
{
    return tool_run(argc - 1, argv + 1);
}
