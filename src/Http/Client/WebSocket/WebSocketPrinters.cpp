// The printed forms of the result codes and of the connection states, as log lines show them.
#include "Http/Client/WebSocket/WebSocketImpl.h"

namespace Vesk::Net {
namespace {

const char* ErrorText(WebSocket::Errors error) {
    switch (error) {
        case WebSocket::ConnectionSuccess:
            return "Connection success";
        case WebSocket::UnknownError:
            return "Unknown error";
        case WebSocket::ResolveHostNameError:
            return "Resolve host name error";
        case WebSocket::ConnectionError:
            return "Connection error";
        case WebSocket::HandshakeError:
            return "Hand shark error";
        case WebSocket::WriteDataError:
            return "Write data error";
        case WebSocket::ReadDataError:
            return "Read data error";
        case WebSocket::Disconnected:
            return "Disconnected";
        case WebSocket::InvokeFunctionError:
            return "Invoke function error";
        case WebSocket::StartToReconnect:
            return "Start to reconnect";
    }
    return "";
}

const char* StateName(WebSocketImpl::State state) {
    switch (state) {
        case WebSocketImpl::Idle:
            return "Idle";
        case WebSocketImpl::Resolve:
            return "Resolve";
        case WebSocketImpl::Connecting:
            return "Connecting";
        case WebSocketImpl::Handshark:
            return "Handshark";
        case WebSocketImpl::Connected:
            return "Connected";
        case WebSocketImpl::Closing:
            return "Closing";
    }
    return "";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, WebSocket::Errors error) {
    return os << "WebSocket Error(" << static_cast<std::int32_t>(error) << ", msg: " << ErrorText(error) << ")";
}

std::ostream& operator<<(std::ostream& os, WebSocketImpl::State state) {
    return os << "WebSocket State(" << StateName(state) << ")";
}

}  // namespace Vesk::Net
