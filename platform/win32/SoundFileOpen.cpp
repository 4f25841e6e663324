#include "platform/SoundFileOpen.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/StopRequests.h"
#include "platform/win32/WideText.h"

namespace {

constexpr DWORD STOP_CHECK_MILLISECONDS = 50;
constexpr DWORD RELAY_CHUNK_BYTES = 65536;

bool WriteWhole(HANDLE handle, const char* bytes, DWORD byteCount)
{
    while (byteCount > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, byteCount, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        byteCount -= written;
    }
    return true;
}

// What the reading thread shares with the relay, and keeps after the relay
// has gone.
struct RelayEnds {
    RelayEnds(HANDLE input, HANDLE output)
        : input(input)
        , output(output)
    {
    }

    HANDLE input;
    std::mutex outputLock; // held around every use of output
    HANDLE output;
    std::atomic<bool> outputClosed { false };

    void CloseOutput()
    {
        const std::lock_guard<std::mutex> locked(outputLock);
        if (!outputClosed.exchange(true))
            CloseHandle(output);
    }
};

// A read of a silent pipe cannot be called off from outside under wine
// (CancelSynchronousIo finds nothing to cancel), nor can a look at what the
// pipe holds be had there (PeekNamedPipe is refused). So one thread reads the
// input, waiting as long as it stays silent, and another closes the library's
// pipe at a stop request: the library finds its end at once, and the reading
// thread is left to the end of the program.
class HandleRelay final : public PipeRelay {
public:
    // Owns both handles from here on.
    HandleRelay(HANDLE input, HANDLE output)
        : ends(std::make_shared<RelayEnds>(input, output))
        , stopWatch([this] { WatchForStop(); })
    {
        std::thread(PassOn, ends).detach();
    }

    ~HandleRelay() override
    {
        quit = true;
        stopWatch.join();
    }

    bool PassingEnded() const override { return ends->outputClosed; }

private:
    static void PassOn(std::shared_ptr<RelayEnds> ends)
    {
        std::vector<char> bytes(RELAY_CHUNK_BYTES);
        for (;;) {
            DWORD readBytes = 0;
            if (!ReadFile(ends->input, bytes.data(), RELAY_CHUNK_BYTES, &readBytes, nullptr)
                || readBytes == 0)
                break;
            // A write blocked on a full pipe ends once the library closes its end.
            const std::lock_guard<std::mutex> locked(ends->outputLock);
            if (ends->outputClosed || !WriteWhole(ends->output, bytes.data(), readBytes))
                break;
        }
        ends->CloseOutput();
        CloseHandle(ends->input);
    }

    void WatchForStop()
    {
        while (!quit && StopRequests::Caught() == 0)
            Sleep(STOP_CHECK_MILLISECONDS);
        if (!quit)
            ends->CloseOutput();
    }

    std::shared_ptr<RelayEnds> ends;
    std::atomic<bool> quit { false };
    std::thread stopWatch;
};

SNDFILE* OpenStandardInput(SF_INFO& info, std::unique_ptr<PipeRelay>& relay)
{
    const HANDLE process = GetCurrentProcess();
    HANDLE input = nullptr;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    const HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(standardInput) != FILE_TYPE_PIPE
        || !DuplicateHandle(process, standardInput, process, &input, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return sf_open("-", SFM_READ, &info);
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, RELAY_CHUNK_BYTES)) {
        CloseHandle(input);
        return sf_open("-", SFM_READ, &info);
    }
    const int readDescriptor
        = _open_osfhandle(reinterpret_cast<std::intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    if (readDescriptor < 0) {
        for (const HANDLE handle : { input, readEnd, writeEnd })
            CloseHandle(handle);
        return sf_open("-", SFM_READ, &info);
    }
    relay = std::make_unique<HandleRelay>(input, writeEnd);
    // The library closes its end, on a failed open too.
    SNDFILE* file = sf_open_fd(readDescriptor, SFM_READ, &info, SF_TRUE);
    if (!file)
        relay.reset();
    return file;
}

}

SNDFILE* OpenSoundFile(const std::string& path, SF_INFO& info, std::unique_ptr<PipeRelay>& relay)
{
    if (path == "-") {
        // The library reads the handle itself; the descriptor goes to binary
        // mode all the same, so that nothing of the runtime's reads it as text.
        _setmode(_fileno(stdin), _O_BINARY);
        return OpenStandardInput(info, relay);
    }
    return sf_wchar_open(WidePathFromUtf8(path).c_str(), SFM_READ, &info);
}
