/*
 * Runs toneconv on the arguments after the program name, with messages on standard error.
 */
#include <iostream>

#include "toneconv/toneconv.h"

int main(int argc, char** argv)
{
    return toneconv_run(argc - 1, argv + 1, std::cerr);
}
