// List mode: a plain-text file of LAS file names separated by any whitespace.
// Every name is validated, and all must share one LAS type, before the banner
// is printed or a point is read.
#include "run_failure.h"
#include "tarvik.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

enum class Token { Name, End, Error };

// Takes the next whitespace-separated word, of any length.
Token nextName(std::FILE *flist, std::string &name)
{
    name.clear();
    int c;
    while ((c = std::getc(flist)) != EOF && std::isspace(c))
        ;
    while (c != EOF && !std::isspace(c)) {
        if (c == '\0')
            return Token::Error;
        name.push_back(static_cast<char>(c));
        c = std::getc(flist);
    }
    if (std::ferror(flist))
        return Token::Error;
    return name.empty() ? Token::End : Token::Name;
}

} // namespace

void readList(const std::string &listName, RunInput &input)
{
    // Opened without waiting, like every input: a FIFO with no writer would
    // hold the run for ever, and a device never ends. A directory opens but
    // holds no names.
    korvane::Descriptor fd(korvane::openFile(listName.c_str(), O_RDONLY));
    if (!fd.valid())
        failRun("\nCannot open input ASCII file %s for reading\n", listName.c_str());
    struct stat st = {};
    const bool got = fstat(fd.get(), &st) == 0;
    if (got && S_ISDIR(st.st_mode))
        failRun("\nCannot read input ASCII file %s as a list of names\n", listName.c_str());
    if (!got || !S_ISREG(st.st_mode))
        failRun("\n%s is not a regular file\n", listName.c_str());
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> flist(fdopen(fd.get(), "r"),
                                                                 std::fclose);
    if (flist == nullptr)
        failRun("\nCannot open input ASCII file %s for reading\n", listName.c_str());
    fd.release();
    // The names are kept, so the scan reads exactly the files validated here.
    std::string LASName;
    int16_t LASTypeCheck = 0;
    Token token;
    uint64_t chunksToKeep = kChunksKeptPerRun;
    while ((token = nextName(flist.get(), LASName)) == Token::Name) {
        InputFile file;
        file.name = LASName;
        const int16_t LASType = validateInputFile(file, chunksToKeep);
        if (LASType < 1)
            failRun("%s (listed in %s) is not a valid LAS file\n", LASName.c_str(),
                    listName.c_str());
        if (input.files.empty())
            LASTypeCheck = LASType;
        else if (LASType != LASTypeCheck)
            failRun("\nType of file %s differs from that of previous files in %s\n",
                    LASName.c_str(), listName.c_str());
        input.files.push_back(std::move(file));
    }
    if (token == Token::Error)
        failRun("\nCannot read input ASCII file %s as a list of names\n", listName.c_str());
    if (input.files.empty())
        failRun("\nFile %s contains no valid .las files\n", listName.c_str());
    input.LASType = LASTypeCheck;
}
