#pragma once

// The frame both ends speak: a 32-byte header (marker, big-endian total length, type, flag,
// zero padding), then the data.

#include <cstddef>
#include <cstdint>
#include <string>

#include "VeskNet/SyncTcp.h"

namespace Vesk::Net {

constexpr std::size_t kSyncTcpHeadSize = 32;
// A receiver accepts a total length up to 2^31 - 1, so one frame carries less data than this.
constexpr std::size_t kSyncTcpDataLimit = 0x80000000u - kSyncTcpHeadSize;

// The four marker bytes that open every header.
extern const std::string SyncTcpMarker;

// Each byte shifted left by 8 times the number of bytes after it, summed modulo 2^32.
std::uint32_t DecodeBigEndian(const std::string& bytes);

// Whether data of this length fits one frame.
constexpr bool FitsOneFrame(std::size_t dataLength) { return dataLength < kSyncTcpDataLimit; }

// Replaces frame with the header and data of the message. False, with frame emptied, for
// data of kSyncTcpDataLimit bytes or more, which no receiver would take.
bool CombineTcpMsg(std::string& frame, const SyncTcpClientSendInfo& message);
bool CombineTcpMsg(std::string& frame, const SyncTcpServerReply& message);

// Decodes a received header; false for a size other than 32, a wrong marker or a total length
// outside 32 .. 2^31 - 1. Bytes 10 to 31 are not examined and head.reserved is not written.
bool ParseTcpHead(SyncTcpHead& head, const std::string& bytes);

}  // namespace Vesk::Net
