#include "sim/VirtualProgrammer.h"

#include "sim/VirtualFt245.h"

std::unique_ptr<FtBackend> MakeVirtualProgrammer()
{
    return std::make_unique<VirtualFt245>();
}
