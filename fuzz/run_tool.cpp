// runTool: a whole run of the tool in-process, for the targets that link
// the tool's steps (the LAZ target links the codec alone).
#include "harness.h"

#include "tarvik.h"

#include <filesystem>

namespace fuzz {

int runTool(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"Tarvik"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(workspace());
    const int status = runTarvik(static_cast<int>(words.size()), argv.data());
    std::filesystem::current_path(before);
    return status;
}

} // namespace fuzz
