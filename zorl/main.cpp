/*
 * Prepares the process first, then returns what run makes of the arguments as the exit status.
 */
#include "zorl/commands.hpp"
#include "zorl/system.hpp"

int main(int argc, char** argv)
{
    zorl::sys::prepare_process();
    return zorl::run(zorl::sys::arguments(argc, argv));
}
