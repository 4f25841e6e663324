// cli/SoundFileSource.h - an audio file as the file-fed device's stream of samples.
//
// Reads any file libsndfile reads, front to back, a few thousand frames at a
// time, so memory stays small whatever the file's length. A 16-bit PCM mono
// file at 44100 Hz is delivered sample for sample. Anything else is converted:
// the channels are averaged, the rate is changed to 44100 Hz by libsoxr at its
// high-quality setting, and each value is scaled by 32768, rounded to the
// nearest integer and clamped to -32768..32767 (no dither), so that 16-bit
// samples that only pass through the conversion come out unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

#include "platform/SoundFileOpen.h"
#include "platform/UncachedSoundFile.h"
#include "platform/filefed/SampleSource.h"

class SoundFileSource final : public SampleSource {
public:
    SoundFileSource() = default;
    ~SoundFileSource() override;
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    // False with the reason in Failure() when the file cannot be opened as
    // audio or its conversion cannot be set up.
    [[nodiscard]] bool Open(const std::string& path);

    std::size_t Read(std::int16_t* samples, std::size_t maximumSamples) override;

    // Reading or converting failed after the open; the stream then ended early.
    [[nodiscard]] bool Failed() const { return !failure.empty(); }
    const std::string& Failure() const { return failure; }

    // The file as it is: frames (0 when its length is not known, as for a
    // pipe), rate and channels; and whether it is converted.
    std::int64_t FileFrames() const;
    int FileRate() const { return fileInfo.samplerate; }
    int FileChannels() const { return fileInfo.channels; }
    bool Converted() const { return converted; }
    // Samples at 44100 Hz the stream will deliver, about; 0 when not known.
    std::uint64_t ExpectedSamples() const;
    // False for a pipe or a FIFO, standard input among them, which is read as it comes.
    bool Seekable() const { return fileInfo.seekable != 0; }

    // Once the stream has ended without a failure: the frames the file's
    // header declared that never came, 0 when all came. Also 0 before the end,
    // and where the header declares no length of its own (a stream that did
    // not know it, or a container whose declared length the library keeps to
    // itself for a file on disk).
    std::int64_t MissingFrames() const;
    std::int64_t FramesRead() const { return framesRead; }
    std::optional<std::int64_t> DeclaredFrames() const { return declaredFrames; }

private:
    // Up to maximumFrames frames of the file, averaged into monoInput; 0 at
    // the end or after a failure.
    std::size_t ReadMonoFrames(std::size_t maximumFrames);
    static std::size_t SupplyResampler(void* source, soxr_in_t* data, std::size_t requestedFrames);
    void NoteFileError();
    // Counts frames read from the file; none marks its end.
    void NoteFramesRead(sf_count_t count);

    std::unique_ptr<PipeRelay> relay; // a pipe's, ended after the file is closed
    std::unique_ptr<UncachedInput> uncached; // a regular file's direct reads, the same
    SNDFILE* file = nullptr;
    SF_INFO fileInfo {};
    bool converted = false;
    soxr_t resampler = nullptr;
    std::vector<float> fileFrames; // interleaved, as read
    std::vector<float> monoInput; // at the file's rate
    std::vector<float> monoOutput; // at 44100 Hz
    std::string failure;
    std::optional<std::int64_t> declaredFrames;
    std::int64_t framesRead = 0;
    bool ended = false;
};
