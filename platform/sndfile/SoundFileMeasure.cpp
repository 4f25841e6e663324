#include "platform/SoundFileMeasure.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <sndfile.h>

#ifdef _WIN32
#include "platform/win32/WideText.h"
#endif

namespace {

constexpr sf_count_t READ_FRAMES = 65536;

SNDFILE* OpenForReading(const std::string& path, SF_INFO& info)
{
#ifdef _WIN32
    // In UTF-16, so that any name works whatever the ANSI code page.
    return sf_wchar_open(WidePathFromUtf8(path).c_str(), SFM_READ, &info);
#else
    return sf_open(path.c_str(), SFM_READ, &info);
#endif
}

}

std::optional<SoundFileMeasure> MeasureSoundFile(const std::string& path, bool readSamples)
{
    SF_INFO info {};
    SNDFILE* file = OpenForReading(path, info);
    if (file == nullptr)
        return std::nullopt;
    std::optional<SoundFileMeasure> measure;
    if (info.channels == 1 && info.samplerate > 0) {
        measure = SoundFileMeasure {};
        sf_count_t frames = 0;
        if (readSamples) {
            // Counted as decoded: a stream cut off by a crash may not know its
            // length in its header.
            std::vector<short> samples(READ_FRAMES);
            for (sf_count_t read = 0; (read = sf_read_short(file, samples.data(), READ_FRAMES)) > 0;) {
                for (sf_count_t at = 0; at < read; ++at)
                    measure->peakMagnitude = std::max(measure->peakMagnitude,
                        static_cast<std::uint32_t>(std::abs(static_cast<int>(samples[at]))));
                frames += read;
            }
        } else {
            frames = info.frames;
        }
        measure->lengthSeconds = static_cast<double>(frames) / info.samplerate;
    }
    sf_close(file);
    return measure;
}
