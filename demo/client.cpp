// A stand-in for the game client in the demo installation: it records how it was started
// (its arguments and working directory) in "client.log" beside itself and exits.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    std::ofstream log("client.log", std::ios::app);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    log << stamp << " demo client started in " << cwd.string() << "\n";
    for (int i = 1; i < argc; ++i)
        log << "  argument " << i << ": [" << argv[i] << "]\n";
    if (argc == 3)
        log << "  would connect to game server " << argv[1] << " port " << argv[2] << "\n";
    std::ifstream ini("ddraw.ini");
    for (std::string line; std::getline(ini, line);)
        if (line.rfind("windowed=", 0) == 0 || line.rfind("fullscreen=", 0) == 0)
            log << "  ddraw.ini: " << line << "\n";
    return 0;
}
