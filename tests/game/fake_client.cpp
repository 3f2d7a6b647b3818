// A stand-in for the game client in the start-sequence tests: it records its working directory
// and its arguments in "<its own file name>.log" in that working directory, each as
// "<byte count> <bytes>" on a line of its own.

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();

    std::string record;
    auto field = [&record](const std::string& text) { record += std::to_string(text.size()) + ' ' + text + '\n'; };
    field(cwd);
    for (int i = 1; i < argc; ++i)
        field(argv[i]);

    // Written aside and renamed, so that a reader never sees half a record.
    const std::string log =
        (std::filesystem::current_path(ec) / std::filesystem::path(argv[0]).filename()).string() + ".log";
    {
        std::ofstream out(log + ".tmp", std::ios::binary | std::ios::trunc);
        out << record;
        if (!out.flush())
            return 1;
    }
    std::filesystem::rename(log + ".tmp", log, ec);
    return ec ? 1 : 0;
}
