/*
 * Builds a complete frame in the caller's string: marker, total length, type, a byte of 1, zero
 * padding up to the header size, then the data.
 */
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {
namespace {

bool Combine(std::string& frame, std::int32_t type, const std::string& data) {
    frame.clear();
    // The frame was cleared first, so a refused message leaves it empty.
    if (!FitsOneFrame(data.size())) return false;
    const auto total = static_cast<std::uint32_t>(data.size() + kSyncTcpHeadSize);
    frame.reserve(kSyncTcpHeadSize + data.size());
    frame.append(SyncTcpMarker);
    // The length goes out high byte first and counts the header too: a total of 300 becomes 00 00
    // 01 2C.
    frame.push_back(static_cast<char>(total >> 24));
    frame.push_back(static_cast<char>(total >> 16));
    frame.push_back(static_cast<char>(total >> 8));
    frame.push_back(static_cast<char>(total));
    frame.push_back(static_cast<char>(type & 0xFF));
    frame.push_back('\x01');
    frame.append(kSyncTcpHeadSize - frame.size(), '\0');
    frame.append(data);
    return true;
}

}  // namespace

bool CombineTcpMsg(std::string& frame, const SyncTcpClientSendInfo& message) {
    return Combine(frame, message.type, message.data);
}

bool CombineTcpMsg(std::string& frame, const SyncTcpServerReply& message) {
    return Combine(frame, message.type, message.data);
}

}  // namespace Vesk::Net
