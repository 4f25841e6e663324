/*
 * Decodes one recording twice, through libsndfile calls and through an ffmpeg child process, into
 * the same structure, so a caller can check both results alike. A decoding failure lands in the
 * error text beside whatever samples came out.
 */
#include "tests/platform/DecodedRecording.h"

#include <sndfile.h>

#include <chrono>

#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"

namespace {

DecodedRecording DecodeWithSoundFileLibrary(const std::filesystem::path& file)
{
    DecodedRecording decoded;
    decoded.decoder = "libsndfile";
    SF_INFO info {};
    SNDFILE* stream = sf_open(file.c_str(), SFM_READ, &info);
    if (stream == nullptr) {
        // With no stream to ask, a null handle makes libsndfile tell why the last open failed.
        decoded.error = sf_strerror(nullptr);
        return decoded;
    }
    decoded.rate = info.samplerate;
    if (info.channels != 1)
        decoded.error = std::to_string(info.channels) + " channels";
    std::int16_t chunk[4096];
    for (sf_count_t read = 0; (read = sf_read_short(stream, chunk, 4096)) > 0;)
        decoded.samples.insert(decoded.samples.end(), chunk, chunk + read);
    // The loop ends on 0 both at the end of the file and on a failure; only this tells them apart.
    if (sf_error(stream) != SF_ERR_NO_ERROR)
        decoded.error = sf_strerror(stream);
    sf_close(stream);
    return decoded;
}

DecodedRecording DecodeWithFfmpeg(
    const std::filesystem::path& file, int rate, const std::filesystem::path& scratch)
{
    const ChildResult run = RunChild({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ac", "1",
                                         "-ar", std::to_string(rate), "-f", "s16le", "-" },
        {}, scratch, std::chrono::seconds(60));
    DecodedRecording decoded;
    decoded.decoder = "ffmpeg";
    decoded.rate = rate;
    // Clearing the lowest bit drops half a sample left by a cut-off output: 4097 bytes become
    // 4096, or 2048 samples.
    decoded.samples = SamplesOf(reinterpret_cast<const std::uint8_t*>(run.standardOutput.data()),
        run.standardOutput.size() & ~std::size_t { 1 });
    decoded.error = run.standardError;
    // An empty status also differs from 0, so a time-out enters here too.
    if (run.exitStatus != 0)
        decoded.error
            += "ffmpeg exited with " + (run.exitStatus ? std::to_string(*run.exitStatus) : "a time-out");
    return decoded;
}

}

std::array<DecodedRecording, 2> DecodeBothWays(
    const std::filesystem::path& file, int ffmpegRate, const std::filesystem::path& scratch)
{
    return { DecodeWithSoundFileLibrary(file), DecodeWithFfmpeg(file, ffmpegRate, scratch) };
}
