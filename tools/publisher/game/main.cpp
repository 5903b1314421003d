// The stand-in game. It prints its arguments and exits, and lets tests steer it
// through the environment:
//   ZARVEK_GAME_RECORD     file to which it writes its working folder and arguments
//   ZARVEK_GAME_HOLD_FILE  it keeps running while this file exists (up to two minutes)
//   ZARVEK_GAME_EXIT_CODE  its exit code (default 0), or "crash" to end by a signal
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    std::cout << "QuarloGame";
    for (int i = 1; i < argc; ++i)
        std::cout << ' ' << argv[i];
    std::cout << std::endl;

    if (const char *record = std::getenv("ZARVEK_GAME_RECORD")) {
        std::ofstream out(record, std::ios::trunc);
        out << "cwd=" << std::filesystem::current_path().string() << '\n';
        for (int i = 1; i < argc; ++i)
            out << "arg=" << argv[i] << '\n';
    }

    if (const char *hold = std::getenv("ZARVEK_GAME_HOLD_FILE")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::error_code ignored;
        while (std::filesystem::exists(hold, ignored) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const char *exitCode = std::getenv("ZARVEK_GAME_EXIT_CODE");
    if (!exitCode)
        return 0;
    if (std::string(exitCode) == "crash")
        std::abort();
    return std::atoi(exitCode);
}
