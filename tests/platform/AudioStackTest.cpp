// The private sound servers the capture tests run on: on PulseAudio and on
// PipeWire the same names, a non-default sink whose monitor gives back what was
// fed into it bit for bit (and nothing of the default sink), and a source that
// delivers nothing.
#include "tests/platform/AudioStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t SAMPLE_RATE_HZ = 44100;
// A PulseAudio monitor may drop the first fragment of a new sound (0.2 s here).
constexpr std::size_t FIRST_BLOCK_SAMPLES = SAMPLE_RATE_HZ / 5;

class AudioStackTest : public ::testing::TestWithParam<AudioServer> {
protected:
    // parecord on source, its raw s16le/mono/44100 output in capture.raw.
    std::unique_ptr<ChildProcess> Record(const std::string& source)
    {
        ChildOptions options;
        options.environment = stack.ClientEnvironment();
        options.standardOutput = stack.directory() / "capture.raw";
        options.standardError = stack.directory() / "capture.err";
        const std::vector<std::string> command { "parecord", "--raw", "--format=s16le", "--rate=44100",
            "--channels=1", "--latency-msec=100", "-d", source };
        return std::make_unique<ChildProcess>(command, options);
    }

    std::vector<std::int16_t> Captured() const
    {
        const std::string bytes = ReadTextFile(stack.directory() / "capture.raw");
        return SamplesOf(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() & ~std::size_t { 1 });
    }

    AudioStack stack { GetParam() };
};

TEST_P(AudioStackTest, OffersTheSameNamesOnEitherServer)
{
    const std::optional<std::string> sources = stack.Pactl({ "list", "short", "sources" });
    ASSERT_TRUE(sources);
    for (const char* source : { "testsink.monitor", "scanner.monitor", "stallmic" })
        EXPECT_NE(sources->find(std::string("\t") + source + "\t"), std::string::npos) << source << " in\n"
                                                                                       << *sources;

    const std::optional<std::string> info = stack.Pactl({ "info" });
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("\nDefault Source: testsink.monitor\n"), std::string::npos) << *info;
    EXPECT_NE(info->find("\nDefault Sink: testsink\n"), std::string::npos) << *info;

    const std::optional<std::string> sinks = stack.Pactl({ "list", "sinks" });
    ASSERT_TRUE(sinks);
    EXPECT_NE(sinks->find(std::string("Description: ") + SCANNER_DESCRIPTION + "\n"), std::string::npos)
        << *sinks;
}

TEST_P(AudioStackTest, TheNonDefaultMonitorGivesBackWhatWasFedIntoItsSinkBitForBit)
{
    // Noise without a zero sample, so no silence passes for signal.
    std::vector<std::int16_t> signal = MakeSignal({ { 3.0, 0, 12000 } });
    for (std::int16_t& sample : signal)
        sample = sample == 0 ? 1 : sample;
    WriteRawSamples(stack.directory() / "signal.raw", signal);
    // The default sink plays something else meanwhile, which must not show.
    WriteRawSamples(stack.directory() / "other.raw", MakeSignal({ { 5.0, 20000, 0 } }));

    std::unique_ptr<ChildProcess> recorder = Record("scanner.monitor");
    for (int tries = 0; tries < 200 && Captured().empty(); ++tries)
        std::this_thread::sleep_for(50ms);
    stack.Feed(stack.directory() / "other.raw");
    stack.Feed(stack.directory() / "signal.raw", "scanner");

    // Until the whole signal came back (real time, plus whatever a loaded
    // machine adds), bounded.
    std::vector<std::int16_t> captured;
    std::optional<std::size_t> start;
    std::size_t leadingZeros = 0;
    for (int tries = 0; tries < 300; ++tries) {
        std::this_thread::sleep_for(100ms);
        captured = Captured();
        leadingZeros = LeadingZeroCount(captured);
        start = LocateInSignal(signal, captured, leadingZeros);
        if (start && captured.size() >= leadingZeros + signal.size() - *start)
            break;
    }
    recorder->Stop();

    ASSERT_TRUE(start) << "the fed signal is not in the " << captured.size() << " captured samples";
    EXPECT_LE(*start, FIRST_BLOCK_SAMPLES) << "more than the first block of the signal was lost";
    ASSERT_GE(captured.size(), leadingZeros + signal.size() - *start) << "the end of the signal never came";
    captured.resize(leadingZeros + signal.size() - *start);
    EXPECT_EQ(FirstDifference(signal, captured, leadingZeros, *start), "");
}

TEST_P(AudioStackTest, StallmicDeliversNothing)
{
    std::unique_ptr<ChildProcess> recorder = Record("stallmic");
    // Connected: its stream is there, and still nothing has come after a while.
    std::optional<std::string> outputs;
    for (int tries = 0; tries < 100; ++tries) {
        outputs = stack.Pactl({ "list", "short", "source-outputs" });
        if (outputs && !outputs->empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(outputs && !outputs->empty()) << ReadTextFile(stack.directory() / "capture.err");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(recorder->Running()) << ReadTextFile(stack.directory() / "capture.err");
    recorder->Stop();
    EXPECT_EQ(Captured().size(), 0U);
}

TEST_P(AudioStackTest, AKilledServerStartsAgainWithEveryName)
{
    stack.KillServer();
    EXPECT_FALSE(stack.Pactl({ "info" })) << "the server still answers after it was killed";
    ASSERT_NO_THROW(stack.RestartServer());
    const std::optional<std::string> sources = stack.Pactl({ "list", "short", "sources" });
    ASSERT_TRUE(sources);
    EXPECT_NE(sources->find("scanner.monitor"), std::string::npos) << *sources;
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioStackTest,
    ::testing::Values(AudioServer::PulseAudio, AudioServer::PipeWire),
    [](const ::testing::TestParamInfo<AudioServer>& info) {
        return info.param == AudioServer::PipeWire ? "PipeWire" : "PulseAudio";
    });

}
