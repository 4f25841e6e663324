// fuzz-split: `vosgrave-cli split` as a whole, on the bytes as its input file.
//
// Runs the command itself (RunSplit, as main would) on a file of the bytes,
// into an empty folder, with settings picked from the bytes and a fixed
// start, its standard output and error caught in files. Beyond "no crash, no
// undefined behaviour, no leak", a run fails when:
//   - the exit status is other than 0 (done) or 1 (input or recording failed);
//   - it is 1 with nothing said on stderr, or 0 with something said there;
//   - the recordings on disk are not the ones named on stdout, one per line;
//   - a recording is not a complete file: its 46-byte header field by field,
//     both sizes as the file's length gives them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "files/RecordingFiles.h"
#include "fuzz/FuzzedSettings.h"
#include "fuzz/InputLimits.h"
#include "fuzz/RecordingCheck.h"
#include "fuzz/ScratchFolder.h"

namespace {

// For its lifetime, the process's stdout and stderr go to two files.
class CaughtOutput {
public:
    CaughtOutput(const std::filesystem::path& outFile, const std::filesystem::path& errorFile)
    {
        Catch(STDOUT_FILENO, stdout, outFile, savedOut);
        Catch(STDERR_FILENO, stderr, errorFile, savedError);
    }
    ~CaughtOutput()
    {
        Restore(STDOUT_FILENO, stdout, savedOut);
        Restore(STDERR_FILENO, stderr, savedError);
    }
    CaughtOutput(const CaughtOutput&) = delete;
    CaughtOutput& operator=(const CaughtOutput&) = delete;

private:
    static void Catch(int fd, std::FILE* stream, const std::filesystem::path& file, int& saved)
    {
        std::fflush(stream);
        saved = dup(fd);
        const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved < 0 || target < 0 || dup2(target, fd) < 0)
            Fail("cannot catch the tool's output");
        close(target);
    }
    static void Restore(int fd, std::FILE* stream, int saved)
    {
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
    }

    int savedOut = -1;
    int savedError = -1;
};

std::string TextOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::set<std::string> LinesOf(const std::string& text)
{
    std::set<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (!lines.insert(text.substr(start, end - start)).second)
            Fail("named twice on stdout: " + text.substr(start, end - start));
    if (start != text.size())
        Fail("stdout ends in an unfinished line: " + text.substr(start));
    return lines;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KeepStandardErrorForFailures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t byteCount)
{
    static ScratchFolder scratch;
    scratch.Empty();
    const std::filesystem::path input = scratch.WriteFile("input.wav", bytes, byteCount);
    if (SoundFileSource length; length.Open(input.string()) && LastsTooLong(length))
        return -1; // kept out of the corpus
    // A folder never used before: the recorder's memory of its latest
    // recording outlives a split, which a process of the tool runs only once.
    // Announced again by the next split, that path must not be one it makes.
    static unsigned runNumber = 0;
    const std::filesystem::path out = scratch.Path() / ("out-" + std::to_string(++runNumber));
    std::filesystem::create_directory(out);
    const std::string earlierRecording = LatestRecordingPath();

    std::vector<std::string> arguments { input.string() };
    for (std::string& argument : GateArguments(FuzzedGateOptions(bytes, byteCount, out.string())))
        arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), { "--start", "2026-01-01 12:00:00" });

    const std::filesystem::path outText = scratch.Path() / "stdout";
    const std::filesystem::path errorText = scratch.Path() / "stderr";
    int status = 0;
    {
        CaughtOutput caught(outText, errorText);
        status = RunSplit(arguments);
    }
    scratch.LeaveForStart();
    const std::string said = TextOf(errorText);
    if (status != EXIT_OK && status != EXIT_FAILED)
        Fail("exit status " + std::to_string(status) + ", stderr: " + said);
    if (status == EXIT_FAILED && said.empty())
        Fail("exit status 1 with nothing on stderr");
    if (status == EXIT_OK && !said.empty())
        Fail("exit status 0 after: " + said);

    std::set<std::string> named = LinesOf(TextOf(outText));
    named.erase(earlierRecording);
    std::set<std::string> made;
    for (const std::filesystem::path& file : FilesBelow(out))
        made.insert(file.string());
    for (const std::string& file : named)
        if (!made.contains(file))
            Fail("named on stdout but not made: " + file);
    for (const std::string& file : made)
        if (!named.contains(file))
            Fail("made but not named on stdout: " + file);
    RequireCompleteRecordings(out);
    return 0;
}
