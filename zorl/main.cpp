#include "zorl/commands.hpp"
#include "zorl/system.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    zorl::sys::prepare_process();
    return zorl::run(std::vector<std::string>(argv + 1, argv + argc));
}
