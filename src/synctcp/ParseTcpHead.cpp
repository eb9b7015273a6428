/*
 * Checks a frame header and reads its type, flag and body length from fixed offsets.
 */
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {

std::uint32_t DecodeBigEndian(const std::string& bytes) {
    std::uint32_t value = 0;
    // Without the unsigned cast a byte of 0x80 or more would sign-extend and set all the higher
    // bits.
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

bool ParseTcpHead(SyncTcpHead& head, const std::string& bytes) {
    if (bytes.size() != kSyncTcpHeadSize) return false;
    if (bytes.compare(0, SyncTcpMarker.size(), SyncTcpMarker) != 0) return false;
    head.type = static_cast<std::uint8_t>(DecodeBigEndian(bytes.substr(8, 1)));
    head.flag = static_cast<std::uint8_t>(DecodeBigEndian(bytes.substr(9, 1)));
    const auto total = static_cast<std::int32_t>(DecodeBigEndian(bytes.substr(4, 4)));
    // Totals from 0x80000000 up turn negative in the cast and are refused here as well; type and
    // flag are already overwritten by then.
    if (total < static_cast<std::int32_t>(kSyncTcpHeadSize)) return false;
    head.bodyLength = total - static_cast<std::int32_t>(kSyncTcpHeadSize);
    return true;
}

}  // namespace Vesk::Net
