// Entry of veltotest: the machine is made ready for the card around the program.
#include "platform/machine.h"
#include "veltotest/veltotest.h"

int main(int argc, char** argv)
{
    if (machine_open() != 0)
        return 1;
    const int status = veltotest_main(argc, argv);
    // A sound file or capture that could not be completed fails the run too.
    const int closed = machine_close();
    return status != 0 ? status : closed;
}
