#include "platform/portaudio/LibraryMessages.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> callDepth { 0 };
std::atomic<std::thread::id> audioThread {};
thread_local bool quietThread = false;

std::mutex alsaMessageMutex;
std::string alsaMessage; // guarded by alsaMessageMutex

bool Dropped()
{
    return callDepth.load(std::memory_order_acquire) > 0
        || audioThread.load(std::memory_order_acquire) == std::this_thread::get_id() || quietThread;
}

void KeepAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    static_cast<void>(line);
    static_cast<void>(function);
    char text[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message = std::string(file) + ": " + text;
    if (error)
        message += std::string(": ") + snd_strerror(error);
    const std::lock_guard lock(alsaMessageMutex);
    alsaMessage = std::move(message);
}

void DropJackMessage(const char*) { }

using JackMessageFunction = void (*)(const char*);
using SetJackMessageFunction = void (*)(JackMessageFunction);

// PortAudio brings libjack along when it was built with JACK; the program itself
// does not link it, so its message hooks are looked up where they are loaded.
void HookJackMessages(const char* setterName)
{
    void* setter = dlsym(RTLD_DEFAULT, setterName);
    if (setter)
        reinterpret_cast<SetJackMessageFunction>(setter)(DropJackMessage);
}

// The replacement stderr's writes: all of size on to the standard error file,
// or nothing when dropped. As fopencookie wants it: the bytes taken, 0 on error.
ssize_t WriteUnlessDropped(void*, const char* bytes, std::size_t size)
{
    if (Dropped())
        return static_cast<ssize_t>(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(STDERR_FILENO, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(size);
}

// The C library allows stderr to be assigned. Unbuffered, as stderr is: every
// line is out before the call that wrote it returns. The stream it replaces
// stays open for whoever kept it (C++'s std::cerr).
void ReplaceStderr()
{
    const cookie_io_functions_t functions { nullptr, WriteUnlessDropped, nullptr, nullptr };
    std::FILE* replacement = fopencookie(nullptr, "w", functions);
    if (!replacement)
        return;
    std::setvbuf(replacement, nullptr, _IONBF, 0);
    std::fflush(stderr);
    stderr = replacement;
}

}

void KeepLibraryMessagesOffStderr()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        snd_lib_error_set_handler(KeepAlsaMessage);
        HookJackMessages("jack_set_error_function");
        HookJackMessages("jack_set_info_function");
        ReplaceStderr();
    });
}

LibraryCall::LibraryCall()
{
    KeepLibraryMessagesOffStderr();
    {
        const std::lock_guard lock(alsaMessageMutex);
        alsaMessage.clear();
    }
    callDepth.fetch_add(1, std::memory_order_acq_rel);
}

LibraryCall::~LibraryCall()
{
    callDepth.fetch_sub(1, std::memory_order_acq_rel);
}

std::string LibraryCall::AlsaMessage() const
{
    const std::lock_guard lock(alsaMessageMutex);
    return alsaMessage;
}

void NoteAudioThread()
{
    if (audioThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        audioThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void ForgetAudioThread()
{
    audioThread.store(std::thread::id(), std::memory_order_release);
}

void KeepThisThreadQuiet()
{
    quietThread = true;
}
