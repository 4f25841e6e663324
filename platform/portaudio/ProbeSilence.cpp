#include "platform/portaudio/ProbeSilence.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<int> silenceDepth { 0 };

bool Silenced()
{
    return silenceDepth.load(std::memory_order_relaxed) > 0;
}

// ALSA's own default handler, reproduced, so that messages outside probing read as before.
void ForwardAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    if (Silenced())
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (error)
        std::fprintf(stderr, ": %s", snd_strerror(error));
    std::fputc('\n', stderr);
}

void ForwardJackMessage(const char* message)
{
    if (!Silenced())
        std::fprintf(stderr, "%s\n", message);
}

using JackMessageFunction = void (*)(const char*);
using SetJackMessageFunction = void (*)(JackMessageFunction);

// PortAudio brings libjack along when it was built with JACK; the program itself
// does not link it, so its message hooks are looked up where they are loaded.
void HookJackMessages(const char* setterName)
{
    void* setter = dlsym(RTLD_DEFAULT, setterName);
    if (setter)
        reinterpret_cast<SetJackMessageFunction>(setter)(ForwardJackMessage);
}

void InstallMessageHooks()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        snd_lib_error_set_handler(ForwardAlsaMessage);
        HookJackMessages("jack_set_error_function");
        HookJackMessages("jack_set_info_function");
    });
}

}

ProbeSilence::ProbeSilence()
{
    InstallMessageHooks();
    silenceDepth.fetch_add(1, std::memory_order_relaxed);
}

ProbeSilence::~ProbeSilence()
{
    silenceDepth.fetch_sub(1, std::memory_order_relaxed);
}
