// The Windows command-line convention, as portable code: the client must get back exactly the
// arguments we give it, and this is tested on every OS.
#pragma once

#include <string>
#include <vector>

namespace sorvan {

// One argument written so that the Microsoft C runtime and CommandLineToArgvW read it back
// unchanged.
std::string quoteWindowsArg(const std::string& arg);

// The program's path and its arguments, each quoted, separated by single blanks.
std::string windowsCommandLine(const std::vector<std::string>& argv);

} // namespace sorvan
