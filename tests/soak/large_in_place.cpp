// A fragmented MP4 past 4 GB finished in place and read back whole: its chunk offsets need co64,
// and every packet of the finished file must be the fragments' packet, byte for byte. FFmpeg makes
// the file from a second of noise (MJPEG, about 45 MB) and a tone, looped with -c copy into the
// recorder's fragments; ffmpeg's MD5 of every packet, stream by stream, is taken before and
// after the finish. `make soak` runs it: it writes some 4.5 GB and reads them twice, and skips
// itself, saying why, when the temporary folder has not the room.
//
//   tessivo_large_in_place
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/boxes/in_place_finish.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Past 4 GiB by more than a few fragments.
constexpr std::uintmax_t kFileBytesAtLeast = (std::uintmax_t{4} << 30) + (std::uintmax_t{64} << 20);
constexpr std::uintmax_t kRoomNeeded = std::uintmax_t{6} << 30;
constexpr int kLoops = 100;  // of a second of about 45 MB

// ffmpeg's MD5 of each stream's packets, as they are stored.
std::string PacketHashes(const std::string& path) {
    return tessivo::test::RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy",
                                   "-f", "streamhash", "-hash", "md5", "-"});
}

// Whether the last top-level box is a moov holding co64, and no top-level box is a moof.
bool IsRegularWithWideOffsets(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::uint64_t offset = 0;
    const std::uint64_t size = fs::file_size(path);
    std::string lastType;
    std::uint64_t lastOffset = 0;
    unsigned char header[16];
    while (offset < size && file.seekg(std::streamoff(offset)) &&
           file.read(reinterpret_cast<char*>(header), 8)) {
        std::uint64_t boxSize = 0;
        for (int i = 0; i < 4; ++i) boxSize = boxSize << 8 | header[i];
        lastType.assign(reinterpret_cast<const char*>(header + 4), 4);
        if (lastType == "moof") return false;
        if (boxSize == 1 && file.read(reinterpret_cast<char*>(header + 8), 8)) {
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = boxSize << 8 | header[i];
        }
        if (boxSize < 8) return false;
        lastOffset = offset;
        offset += boxSize;
    }
    if (lastType != "moov") return false;
    std::string moov(size - lastOffset, '\0');
    file.clear();
    file.seekg(std::streamoff(lastOffset));
    file.read(moov.data(), std::streamsize(moov.size()));
    return moov.find("co64") != std::string::npos;
}

}  // namespace

int main() {
    const tessivo::test::ScratchDir scratch;
    const fs::space_info room = fs::space(scratch.path());
    if (room.available < kRoomNeeded) {
        std::printf("SKIPPED: the file past 4 GB needs %ju GiB free in %s, which has %ju GiB\n",
                    kRoomNeeded >> 30, scratch.path().string().c_str(), room.available >> 30);
        return 0;
    }
    const std::string second = scratch.File("second.mp4");
    const std::string large = scratch.File("large.mp4");
    tessivo::test::RunTool(
        {"ffmpeg",   "-v",
         "error",    "-y",
         "-f",       "lavfi",
         "-i",       "nullsrc=s=1920x1080:r=30,geq=lum='random(1)*255':cb=128:cr=128",
         "-f",       "lavfi",
         "-i",       "sine=r=48000",
         "-t",       "1",
         "-c:v",     "mjpeg",
         "-q:v",     "1",
         "-pix_fmt", "yuvj420p",
         "-c:a",     "aac",
         second});
    tessivo::test::RunTool({"ffmpeg", "-v", "error", "-y", "-stream_loop",
                            std::to_string(kLoops - 1), "-i", second, "-map", "0", "-c", "copy",
                            "-movflags", "+empty_moov+delay_moov+default_base_moof",
                            "-frag_duration", "1000000", large});
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(large, error);
    if (error || bytes < kFileBytesAtLeast) {
        std::printf("FAILED: FFmpeg made %ju bytes, not the %ju or more the test needs\n", bytes,
                    kFileBytesAtLeast);
        return 1;
    }
    const std::string before = PacketHashes(large);
    if (tessivo::FinishFragmentsInPlace(large, {}) != tessivo::InPlaceFinish::Finished) {
        std::printf("FAILED: the %ju-byte file was left fragmented\n", bytes);
        return 1;
    }
    int failures = 0;
    if (!IsRegularWithWideOffsets(large)) {
        std::printf("FAILED: the finished file is not regular with co64 offsets\n");
        ++failures;
    }
    const std::string after = PacketHashes(large);
    if (before.empty() || after != before) {
        std::printf("FAILED: the packets differ\nbefore:\n%s\nafter:\n%s\n", before.c_str(),
                    after.c_str());
        ++failures;
    }
    if (failures == 0) {
        std::printf("a %.2f GB file finished in place, every packet as it was\n", bytes / 1e9);
    }
    return failures == 0 ? 0 : 1;
}
