// Windows GUI entry: splits the wide command line into arguments, converts each
// into the system's ANSI code page and hands them to the portable main.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

int main(int argc, char *argv[]);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return -1;
    std::vector<std::string> storage;
    storage.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_ACP, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        storage.push_back(std::move(text));
    }
    LocalFree(wide);
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return main(count, argv.data());
}
