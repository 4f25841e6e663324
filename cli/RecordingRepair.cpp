#include "cli/RecordingRepair.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/CaptureFormat.h"
#include "core/LittleEndian.h"
#include "files/WaveWriter.h"
#include "platform/RegularFile.h"

namespace {

using Header = std::array<std::uint8_t, WAVE_HEADER_BYTES>;

constexpr std::size_t RIFF_SIZE_OFFSET = 4;
constexpr std::size_t FORMAT_OFFSET = 20;
constexpr std::size_t DATA_TAG_OFFSET = 38;
constexpr std::size_t DATA_SIZE_OFFSET = 42;
constexpr std::uint32_t RECORDING_RATES_HZ[] = { 44100, 22050 };

bool TagAt(const Header& header, std::size_t offset, const char* tag)
{
    return std::equal(tag, tag + 4, header.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Why header is not that of a recording, or empty; the rate it names in rateHz.
std::string HeaderFault(const Header& header, std::uint32_t& rateHz)
{
    if (!TagAt(header, 0, "RIFF") || !TagAt(header, 8, "WAVE"))
        return "not a RIFF/WAVE file";
    if (!TagAt(header, 12, "fmt ") || GetLe32(&header[16]) != CAPTURE_FORMAT_BYTES)
        return "its format chunk is not the 18-byte one of the recorder's files";
    for (const std::uint32_t rate : RECORDING_RATES_HZ) {
        const auto format = CaptureFormatBytes(FillCaptureFormat(1, rate, 16));
        if (std::equal(format.begin(), format.end(), header.begin() + FORMAT_OFFSET))
            rateHz = rate;
    }
    if (rateHz == 0)
        return "not 16-bit mono PCM at 44100 or 22050 Hz";
    if (!TagAt(header, DATA_TAG_OFFSET, "data"))
        return "no data chunk right after its format chunk";
    return {};
}

// The sizes a close would have written for dataOnDisk bytes after the header.
// An odd count's last byte is the pad byte; an even count whose header
// already names one byte fewer, odd, is odd data with its pad byte.
RecordingSizes SizesFor(std::uint64_t dataOnDisk, std::uint32_t declaredDataBytes)
{
    std::uint64_t dataBytes = dataOnDisk;
    const bool paddedOdd
        = dataOnDisk % 2 == 0 && declaredDataBytes % 2 == 1 && declaredDataBytes + 1ULL == dataOnDisk;
    if (dataOnDisk % 2 == 1 || paddedOdd)
        dataBytes = dataOnDisk - 1;
    return { static_cast<std::uint32_t>(dataOnDisk + WAVE_HEADER_BYTES - 8),
        static_cast<std::uint32_t>(dataBytes) };
}

// Whether chunks begin where the declared data and its pad byte end and take
// the rest of the file exactly: tags or the like that another program added
// after the data, which the recorder never does. The bytes after the data are
// then no samples, and the sizes no cut-off recording's.
bool ChunksFollowData(RegularFile& file, std::uint64_t dataOnDisk, std::uint32_t declaredDataBytes)
{
    constexpr std::uint64_t CHUNK_HEADER_BYTES = 8;
    std::uint64_t chunkStart = declaredDataBytes + declaredDataBytes % 2ULL;
    if (chunkStart + CHUNK_HEADER_BYTES > dataOnDisk)
        return false;
    while (chunkStart + CHUNK_HEADER_BYTES <= dataOnDisk) {
        std::uint8_t chunkHeader[CHUNK_HEADER_BYTES];
        if (file.ReadAt(WAVE_HEADER_BYTES + chunkStart, chunkHeader, sizeof chunkHeader) != 0)
            return false;
        if (!std::all_of(chunkHeader, chunkHeader + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7e; }))
            return false;
        const std::uint64_t chunkBytes = GetLe32(&chunkHeader[4]);
        chunkStart += CHUNK_HEADER_BYTES + chunkBytes + chunkBytes % 2;
    }
    return chunkStart == dataOnDisk;
}

std::string SystemReason(const char* what, int error)
{
    return std::string(what) + ": "
        + (error == FILE_REPLACED ? "its name now leads to another file than the one read"
                                  : std::strerror(error));
}

}

RepairReport RepairRecording(const std::string& path)
{
    RepairReport report;
    RegularFile file;
    if (const int error = file.Open(path); error != 0) {
        report.reason = SystemReason("cannot be opened", error);
        return report;
    }
    if (!file.OtherKind().empty()) {
        report.outcome = RepairOutcome::NotAFile;
        report.reason = file.OtherKind();
        return report;
    }
    const std::uint64_t fileBytes = file.Bytes();
    Header header {};
    if (fileBytes < WAVE_HEADER_BYTES) {
        report.outcome = RepairOutcome::NotARecording;
        report.reason
            = "only " + std::to_string(fileBytes) + " bytes, less than the 46-byte header of a recording";
        return report;
    }
    if (const int error = file.ReadAt(0, header.data(), header.size()); error != 0) {
        report.reason = SystemReason("cannot be read", error);
        return report;
    }
    // The compressed formats need no mending: their streams carry no sizes
    // that a crash leaves wrong, and players read them as far as they go.
    if (TagAt(header, 0, "fLaC") || TagAt(header, 0, "OggS")) {
        report.outcome = RepairOutcome::Compressed;
        report.reason = TagAt(header, 0, "fLaC") ? "a FLAC recording" : "an Ogg (Opus) recording";
        return report;
    }
    report.reason = HeaderFault(header, report.rateHz);
    if (!report.reason.empty()) {
        report.outcome = RepairOutcome::NotARecording;
        return report;
    }
    // The RIFF size counts everything after its own field: the file less 8 bytes.
    if (fileBytes - 8 > UINT32_MAX) {
        report.outcome = RepairOutcome::NotARecording;
        report.reason = "longer than the 4 GiB a recording's sizes can describe";
        return report;
    }

    report.before = { GetLe32(&header[RIFF_SIZE_OFFSET]), GetLe32(&header[DATA_SIZE_OFFSET]) };
    const std::uint64_t dataOnDisk = fileBytes - WAVE_HEADER_BYTES;
    if (ChunksFollowData(file, dataOnDisk, report.before.dataBytes)) {
        report.outcome = RepairOutcome::NotARecording;
        report.reason = "chunks of another program follow its data";
        return report;
    }
    report.oddLastByte = dataOnDisk % 2 == 1;
    report.after = SizesFor(dataOnDisk, report.before.dataBytes);
    if (report.after.riffBytes == report.before.riffBytes
        && report.after.dataBytes == report.before.dataBytes) {
        report.outcome = RepairOutcome::AlreadyRight;
        return report;
    }

    // Two fields written in place: the file is neither truncated nor appended to.
    std::uint8_t riffField[4];
    std::uint8_t dataField[4];
    PutLe32(riffField, report.after.riffBytes);
    PutLe32(dataField, report.after.dataBytes);
    int error = file.OpenForWriting();
    if (error == 0)
        error = file.WriteAt(RIFF_SIZE_OFFSET, riffField, sizeof riffField);
    if (error == 0)
        error = file.WriteAt(DATA_SIZE_OFFSET, dataField, sizeof dataField);
    if (const int closeError = file.Close(); error == 0)
        error = closeError;
    if (error != 0) {
        report.reason = SystemReason("its header cannot be written", error);
        return report;
    }
    report.outcome = RepairOutcome::Repaired;
    return report;
}
