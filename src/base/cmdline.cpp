// Builds Windows command lines that round-trip through the C runtime's argument parser.

#include "base/cmdline.h"

namespace sorvan {

std::string quoteWindowsArg(const std::string& arg)
{
    if (arg.empty())
        return "\"\"";
    const bool enclose = arg.find_first_of(" \t") != std::string::npos;
    if (!enclose && arg.find('"') == std::string::npos)
        return arg;

    std::string out;
    out.reserve(arg.size() + 8);
    if (enclose)
        out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes only mean something right before a double quote: double them there.
            if (c == '"') {
                out.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        out += c;
    }
    if (enclose) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string windowsCommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i)
            line += ' ';
        line += quoteWindowsArg(argv[i]);
    }
    return line;
}

} // namespace sorvan
