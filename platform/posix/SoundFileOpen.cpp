/*
 * Opens sound files with libsndfile, putting a relay thread in front of FIFOs and sockets. The
 * relay copies the input into a pipe the library reads, and ends that pipe when the input ends or
 * a stop is requested, so a silent input cannot hold the reader for ever. The relay must outlive
 * the reading, and the sound file must be closed before the relay is destroyed: a write to a full
 * pipe returns only once the other end is read or closed.
 */
#include "platform/SoundFileOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/StopRequests.h"

namespace {

constexpr int STOP_CHECK_MILLISECONDS = 50;
constexpr std::size_t RELAY_CHUNK_BYTES = 65536;

bool WriteWhole(int descriptor, const char* bytes, std::size_t byteCount)
{
    while (byteCount > 0) {
        const ssize_t written = write(descriptor, bytes, byteCount);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        byteCount -= static_cast<std::size_t>(written);
    }
    return true;
}

class DescriptorRelay final : public PipeRelay {
public:
    // Owns both descriptors from here on.
    DescriptorRelay(int input, int output)
        : input(input)
        , output(output)
        , thread([this] { Run(); })
    {
    }

    ~DescriptorRelay() override
    {
        // The thread sees this at its next check, within about 50 milliseconds on an idle input.
        // The input is closed only after the join, because the thread still uses it.
        quit = true;
        thread.join();
        close(input);
    }

    bool PassingEnded() const override { return passingEnded; }

private:
    void Run()
    {
        // A write to the library's end once it is closed fails here with
        // EPIPE; the signal would end the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        char bytes[RELAY_CHUNK_BYTES];
        while (!quit && StopRequests::Caught() == 0) {
            pollfd waiting { input, POLLIN, 0 };
            const int readyCount = poll(&waiting, 1, STOP_CHECK_MILLISECONDS);
            if (readyCount == 0 || (readyCount < 0 && errno == EINTR))
                continue;
            if (readyCount < 0)
                break;
            // poll also reports a hang-up as ready; read then returns 0 and the loop ends.
            const ssize_t readBytes = read(input, bytes, sizeof bytes);
            if (readBytes < 0 && errno == EINTR)
                continue;
            if (readBytes <= 0 || !WriteWhole(output, bytes, static_cast<std::size_t>(readBytes)))
                break;
        }
        // Set before the close, so whoever sees the end of the pipe already finds PassingEnded
        // true.
        passingEnded = true;
        close(output);
    }

    int input;
    int output;
    std::atomic<bool> quit { false };
    std::atomic<bool> passingEnded { false };
    // Declared last, so that everything Run uses is initialised before the thread starts.
    std::thread thread;
};

}

SNDFILE* OpenSoundFile(const std::string& path, SF_INFO& info, std::unique_ptr<PipeRelay>& relay)
{
    // A duplicate for "-", so closing it leaves standard input itself open.
    const int input
        = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status { };
    int ends[2];
    if (input < 0 || fstat(input, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        || pipe2(ends, O_CLOEXEC) != 0) {
        // Anything else is read by the library itself, which says what failed.
        if (input >= 0)
            close(input);
        return sf_open(path.c_str(), SFM_READ, &info);
    }
    relay = std::make_unique<DescriptorRelay>(input, ends[1]);
    // The library closes its end, on a failed open too.
    SNDFILE* file = sf_open_fd(ends[0], SFM_READ, &info, SF_TRUE);
    // Nothing will read the pipe now, so the relay is stopped and its input closed.
    if (!file)
        relay.reset();
    return file;
}
