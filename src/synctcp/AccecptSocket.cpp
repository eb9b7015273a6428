#include "synctcp/AccecptSocket.h"

namespace Vesk::Net {

AccecptSocket::~AccecptSocket() { CloseSocket(); }

void AccecptSocket::Reset() {
    request.head.bodyLength = -1;
    request.data.clear();
    headLength = 0;
}

void AccecptSocket::CloseSocket() {
    if (!socket.is_open()) return;
    boost::system::error_code ignored;
    socket.close(ignored);
}

}  // namespace Vesk::Net
