#include "cli/SoundFileSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include "platform/RegularFile.h"
#include "platform/SoundFileOpen.h"
#include "platform/Utf8Path.h"

namespace {

constexpr int CAPTURE_RATE_HZ = 44100;
// Frames per read of the file: small enough to keep memory flat, large enough
// that a read costs little per frame.
constexpr std::size_t CHUNK_FRAMES = 4096;

// Bytes per frame of a WAV's data chunk; 0 for a coding whose frames have no fixed size.
int FixedFrameBytes(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return info.channels;
    case SF_FORMAT_PCM_16:
        return 2 * info.channels;
    case SF_FORMAT_PCM_24:
        return 3 * info.channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * info.channels;
    case SF_FORMAT_DOUBLE:
        return 8 * info.channels;
    default:
        return 0;
    }
}

// The size a WAV's header gives its data chunk, whatever the file holds.
std::optional<std::uint32_t> DataChunkBytes(SNDFILE* file)
{
    SF_CHUNK_INFO wanted {};
    std::copy_n("data", 4, wanted.id);
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(file, &wanted);
    SF_CHUNK_INFO found {};
    if (!chunk || sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR)
        return std::nullopt;
    return found.datalen;
}

// The frames the header declares. For a file on disk the library cuts its
// count down to what the file holds, so a WAV's is read from its data chunk;
// elsewhere only a stream's count is the header's own.
std::optional<std::int64_t> DeclaredFramesOf(SNDFILE* file, const SF_INFO& info)
{
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) {
        // What programs that stream a WAV write when they cannot know its length.
        constexpr std::uint32_t UNKNOWN_LENGTH_MARKS[] = { 0x7ffff000, 0xffffffff };
        const std::optional<std::uint32_t> dataBytes = DataChunkBytes(file);
        const int frameBytes = FixedFrameBytes(info);
        if (!dataBytes || frameBytes == 0
            || std::find(std::begin(UNKNOWN_LENGTH_MARKS), std::end(UNKNOWN_LENGTH_MARKS), *dataBytes)
                != std::end(UNKNOWN_LENGTH_MARKS))
            return std::nullopt;
        return *dataBytes / static_cast<std::uint32_t>(frameBytes);
    }
    // A stream of unknown length gets a count from the library's own largest
    // length, far beyond any a 32-bit size can declare.
    constexpr std::int64_t FIRST_UNDECLARABLE_FRAMES = std::int64_t { 1 } << 32;
    if (info.seekable || info.frames < 0 || info.frames >= FIRST_UNDECLARABLE_FRAMES)
        return std::nullopt;
    return info.frames;
}

// Containers that a build of the library may leave out, known by the bytes
// their files start with.
struct OptionalContainer {
    const char* name;
    int majorFormat;
    std::string_view start;
};
constexpr OptionalContainer OPTIONAL_CONTAINERS[] = {
    { "FLAC", SF_FORMAT_FLAC, "fLaC" },
    { "Ogg", SF_FORMAT_OGG, "OggS" },
    { "MPEG", SF_FORMAT_MPEG, "ID3" },
};

// The major formats this build of the library reads, as it lists them.
std::vector<SF_FORMAT_INFO> FormatsRead()
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> formats;
    for (int index = 0; index < count; ++index) {
        SF_FORMAT_INFO format {};
        format.format = index;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format) == 0)
            formats.push_back(format);
    }
    return formats;
}

// The container of the file at path when this build of the library leaves it
// out; none for standard input, an unreadable file or any other start.
const OptionalContainer* ContainerLeftOut(const std::string& path)
{
    std::array<char, 4> start {};
    RegularFile file;
    if (path == "-" || file.Open(path) != 0 || !file.OtherKind().empty()
        || file.ReadAt(0, start.data(), start.size()) != 0)
        return nullptr;
    const std::vector<SF_FORMAT_INFO> formats = FormatsRead();
    for (const OptionalContainer& container : OPTIONAL_CONTAINERS) {
        const bool read
            = std::any_of(formats.begin(), formats.end(), [&container](const SF_FORMAT_INFO& format) {
                  return (format.format & SF_FORMAT_TYPEMASK) == container.majorFormat;
              });
        if (!read
            && std::string_view(start.data(), start.size()).substr(0, container.start.size())
                == container.start)
            return &container;
    }
    return nullptr;
}

// Why the library could not open path, in a user's terms where its own words
// are its internals'.
std::string OpenFailure(const std::string& path)
{
    const std::string reason = sf_strerror(nullptr);
    if (const OptionalContainer* container = ContainerLeftOut(path)) {
        std::vector<std::string> extensions;
        for (const SF_FORMAT_INFO& format : FormatsRead())
            if (std::find(extensions.begin(), extensions.end(), format.extension) == extensions.end())
                extensions.emplace_back(format.extension);
        std::string leftOut = std::string("its format, ") + container->name
            + ", is not one this build of vosgrave-cli reads (it reads";
        for (const std::string& extension : extensions)
            leftOut += (extension == extensions.front() ? " ." : ", .") + extension;
        return leftOut + ")";
    }
    // The library's check of the rate, the channels and the length that the
    // header gives, before any sample is read.
    if (reason.find("SF_INFO struct incomplete") != std::string::npos)
        return "its header gives a sample rate or a number of channels below 1, as no audio has; split takes "
               "any rate from 1 Hz, converted to 44100 Hz, and any number of channels, averaged into one";
    return reason;
}

std::int16_t FloatToSample(float value)
{
    if (std::isnan(value))
        return 0;
    const double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}

SoundFileSource::~SoundFileSource()
{
    if (resampler)
        soxr_delete(resampler);
    if (file)
        sf_close(file);
    relay.reset();
    uncached.reset();
}

bool SoundFileSource::Open(const std::string& path)
{
    // The library would open a folder and then find no format in it.
    std::error_code error;
    if (std::filesystem::is_directory(PathFromUtf8(path), error)) {
        failure = "is a directory, not an audio file";
        return false;
    }
    // Read once, front to back: a regular file is read past the page cache
    // where the system allows it.
    if (path != "-")
        file = OpenUncachedSoundFile(path, fileInfo, uncached);
    if (!file)
        file = OpenSoundFile(path, fileInfo, relay);
    if (!file) {
        failure = OpenFailure(path);
        return false;
    }
    if (fileInfo.channels < 1 || fileInfo.samplerate < 1) {
        failure = "no audio channels";
        return false;
    }
    declaredFrames = DeclaredFramesOf(file, fileInfo);
    converted = (fileInfo.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || fileInfo.channels != 1
        || fileInfo.samplerate != CAPTURE_RATE_HZ;
    if (!converted)
        return true;

    fileFrames.resize(CHUNK_FRAMES * static_cast<std::size_t>(fileInfo.channels));
    monoInput.resize(CHUNK_FRAMES);
    monoOutput.resize(CHUNK_FRAMES);
    if (fileInfo.samplerate != CAPTURE_RATE_HZ) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler = soxr_create(fileInfo.samplerate, CAPTURE_RATE_HZ, 1, &error, nullptr, &quality, nullptr);
        if (!error)
            error = soxr_set_input_fn(resampler, SupplyResampler, this, CHUNK_FRAMES);
        if (error) {
            failure = std::string("cannot convert the rate: ") + soxr_strerror(error);
            return false;
        }
    }
    return true;
}

std::size_t SoundFileSource::Read(std::int16_t* samples, std::size_t maximumSamples)
{
    // Asked for nothing, the library answers nothing, which would read as the end.
    if (!file || Failed() || maximumSamples == 0)
        return 0;
    if (!converted) {
        const sf_count_t read = sf_read_short(file, samples, static_cast<sf_count_t>(maximumSamples));
        NoteFileError();
        NoteFramesRead(read);
        return read > 0 ? static_cast<std::size_t>(read) : 0;
    }

    const std::size_t wanted = std::min(maximumSamples, monoOutput.size());
    std::size_t produced = 0;
    if (resampler) {
        produced = soxr_output(resampler, monoOutput.data(), wanted);
        if (const soxr_error_t error = soxr_error(resampler); error && !Failed())
            failure = std::string("cannot convert the rate: ") + soxr_strerror(error);
    } else {
        produced = ReadMonoFrames(wanted);
        std::copy_n(monoInput.begin(), produced, monoOutput.begin());
    }
    std::transform(monoOutput.begin(), monoOutput.begin() + static_cast<std::ptrdiff_t>(produced), samples,
        FloatToSample);
    return produced;
}

std::int64_t SoundFileSource::FileFrames() const
{
    // Inputs of unknown length (pipes) report the largest count.
    return fileInfo.frames > 0 && fileInfo.frames < SF_COUNT_MAX ? fileInfo.frames : 0;
}

std::uint64_t SoundFileSource::ExpectedSamples() const
{
    const auto frames = static_cast<std::uint64_t>(FileFrames());
    const auto rate = static_cast<std::uint64_t>(fileInfo.samplerate);
    return rate == 0 ? 0 : frames / rate * CAPTURE_RATE_HZ + frames % rate * CAPTURE_RATE_HZ / rate;
}

std::size_t SoundFileSource::ReadMonoFrames(std::size_t maximumFrames)
{
    const auto channels = static_cast<std::size_t>(fileInfo.channels);
    const std::size_t frames = std::min(maximumFrames, CHUNK_FRAMES);
    const sf_count_t read = sf_readf_float(file, fileFrames.data(), static_cast<sf_count_t>(frames));
    NoteFileError();
    NoteFramesRead(read);
    if (read <= 0)
        return 0;
    const auto frameCount = static_cast<std::size_t>(read);
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += fileFrames[frame * channels + channel];
        monoInput[frame] = sum / static_cast<float>(channels);
    }
    return frameCount;
}

std::size_t SoundFileSource::SupplyResampler(void* state, soxr_in_t* data, std::size_t requestedFrames)
{
    auto& source = *static_cast<SoundFileSource*>(state);
    const std::size_t frames = source.ReadMonoFrames(requestedFrames);
    // No data with a null pointer tells the resampler that reading failed;
    // with the buffer, that the input is over.
    *data = source.Failed() ? nullptr : source.monoInput.data();
    return frames;
}

void SoundFileSource::NoteFileError()
{
    if (relay && relay->PassingEnded())
        return;
    if (uncached && uncached->ReadError() != 0 && !Failed())
        failure = std::generic_category().message(uncached->ReadError());
    if (sf_error(file) != SF_ERR_NO_ERROR && !Failed())
        failure = sf_strerror(file);
}

void SoundFileSource::NoteFramesRead(sf_count_t count)
{
    if (count > 0)
        framesRead += count;
    else
        ended = true;
}

std::int64_t SoundFileSource::MissingFrames() const
{
    if (!ended || Failed() || !declaredFrames || framesRead >= *declaredFrames)
        return 0;
    return *declaredFrames - framesRead;
}
