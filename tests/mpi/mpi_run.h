// TarvikMPI run under the build's launcher, as the MPI tests run it, and the
// launcher wrappers that put faults into some of its processes.
#pragma once

#include "tool.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mpirun {

// TarvikMPI on `processes` processes in `cwd`, each started through `wrapper`
// if one is given, ended after `seconds` if the job has not ended (status 124).
inline testsupport::Result run(int processes, const std::vector<std::string> &args,
                               const std::string &cwd, const std::string &wrapper = "",
                               int seconds = 120)
{
    std::string command = "timeout " + std::to_string(seconds) + " " MPI_LAUNCHER " " +
                          std::to_string(processes) + " " + wrapper + " " TARVIK_MPI_EXE;
    for (const std::string &a : args)
        command += " '" + a + "'";
    auto r = testsupport::run("/bin/sh", {"-c", command}, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

#ifdef FAULT_SHIM
// A launcher wrapper script `name` in `dir` whose shell `body` runs before the
// process itself, as that process.
inline std::string wrapper(const testsupport::TempDir &dir, const std::string &name,
                           const std::string &body)
{
    const std::string path = dir.write(name, "#!/bin/sh\n" + body + "exec \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Every process with the fault shim and `setting` (NAME=VALUE).
inline std::string everyProcessWith(const testsupport::TempDir &dir, const std::string &setting)
{
    return wrapper(dir, "every.sh", "export LD_PRELOAD=" FAULT_SHIM " " + setting + "\n");
}

// Process 1 with the fault shim running the shell `command` before its first
// read ($$ is the process); it writes its process ID to process1.pid.
inline std::string onProcessOne(const testsupport::TempDir &dir, const std::string &command)
{
    return wrapper(dir, "wrapper.sh",
                   "if [ \"$OMPI_COMM_WORLD_RANK$PMI_RANK\" = 1 ]; then\n"
                   "  echo $$ > process1.pid\n"
                   "  export LD_PRELOAD=" FAULT_SHIM " TARVIK_TEST_ON_PREAD=\"1:" +
                       command +
                       "\"\n"
                       "fi\n");
}
#endif

} // namespace mpirun
