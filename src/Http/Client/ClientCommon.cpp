/*
 * Sets up a TCP socket for an exchange and tells from an error code whether the connection under
 * it has gone.
 */
#include "Http/Client/ClientCommon.h"

#include <cerrno>

#include "log/LogLine.h"
#include "platform/WinError.h"

namespace Vesk::Net {

// One body for both socket types; its log lines carry the function's own name.
template <class Socket>
void SetSocketOptionForForbidenTimeWait(Socket& socket) {
    boost::system::error_code error;
    socket.set_option(boost::asio::socket_base::linger(true, 0), error);
    if (error) {
        VESK_LOG(WARNING) << "set socket linger failed, error: " << error;
    }
    error.clear();
    socket.set_option(boost::asio::socket_base::keep_alive(true), error);
    if (error) {
        VESK_LOG(WARNING) << "set socket keep_alive failed, error: " << error;
    }
}

void SetSocketOptionForForbidenTimeWait(boost::asio::ip::tcp::socket& socket) {
    // The explicit template argument picks the template above; a plain call would prefer this
    // overload and recurse without end.
    SetSocketOptionForForbidenTimeWait<boost::asio::ip::tcp::socket>(socket);
}

void SetSocketOptionForForbidenTimeWait(
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>& socket) {
    SetSocketOptionForForbidenTimeWait<
        boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>>(socket);
}

bool IsConnectionLost(const boost::system::error_code& error) {
    // Asio's end-of-file and Beast's HTTP errors belong to other categories, so they give false
    // whatever their number.
    if (error.category() != boost::system::system_category()) return false;
    // Linux reports the semaphore time-out case as ETIMEDOUT.
    if (error.value() == ETIMEDOUT) return true;
    // The cases are Windows error numbers, so the native code is translated before it is compared.
    switch (Platform::ToWindowsError(error)) {
        case 10050:
        case 10052:
        case 10054:
        case 10053:
        case 121:
        case 1236:
            return true;
        default:
            return false;
    }
}

}  // namespace Vesk::Net
