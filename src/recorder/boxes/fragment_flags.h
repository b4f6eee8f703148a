// The flags of a movie fragment's boxes (ISO/IEC 14496-12): which optional fields a tfhd and a
// trun carry, and the sample flags' bit of a sample that is not a sync sample.
#pragma once

#include <cstdint>

namespace tessivo::fragment_flags {

// tfhd's.
inline constexpr std::uint32_t kBaseDataOffset = 0x000001;
inline constexpr std::uint32_t kSampleDescription = 0x000002;
inline constexpr std::uint32_t kDefaultDuration = 0x000008;
inline constexpr std::uint32_t kDefaultSize = 0x000010;
inline constexpr std::uint32_t kDefaultFlags = 0x000020;
inline constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000;
// trun's.
inline constexpr std::uint32_t kDataOffset = 0x000001;
inline constexpr std::uint32_t kFirstSampleFlags = 0x000004;
inline constexpr std::uint32_t kSampleDuration = 0x000100;
inline constexpr std::uint32_t kSampleSize = 0x000200;
inline constexpr std::uint32_t kSampleFlags = 0x000400;
inline constexpr std::uint32_t kSampleCompositionOffset = 0x000800;
// A sample's.
inline constexpr std::uint32_t kNonSyncSample = 0x00010000;

}  // namespace tessivo::fragment_flags
