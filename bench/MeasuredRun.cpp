// vosgrave-measured-run USAGE COMMAND [ARGUMENT]...: runs COMMAND and writes
// to the file USAGE its CPU time in seconds, user and system, to the
// microsecond, and its peak resident memory in kB: "user system kB". The
// exit status is the command's (127 when it cannot be started, 128 + N when
// signal N ended it).
//
// For scripts/bench-split.sh, whose shortest runs (a plain read of the input)
// take a few hundredths of a second: a figure in hundredths would hide the
// very differences it measures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

double SecondsOf(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 3) {
        std::fprintf(stderr, "usage: vosgrave-measured-run USAGE COMMAND [ARGUMENT]...\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("vosgrave-measured-run: fork");
        return 127;
    }
    if (child == 0) {
        execvp(arguments[2], arguments + 2);
        std::perror(arguments[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("vosgrave-measured-run: wait");
        return 127;
    }
    std::FILE* file = std::fopen(arguments[1], "w");
    if (!file
        || std::fprintf(
               file, "%.6f %.6f %ld\n", SecondsOf(usage.ru_utime), SecondsOf(usage.ru_stime), usage.ru_maxrss)
            < 0
        || std::fclose(file) != 0) {
        std::perror(arguments[1]);
        return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
