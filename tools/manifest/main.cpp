// Entry point of sorvan-manifest, the operators' manifest tool: writes a patch folder's
// "manifest.json" (see --help).

#include <iostream>
#include <string>
#include <vector>

#include "manifest/manifest.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return sorvan::manifestMain(args, std::cout, std::cerr);
}
