/*
 * Hands an accepted descriptor to Asio and then adjusts the state flags that assign leaves.
 */
#include "Http/Server/Listeners/ServerSocket.h"

#include <boost/asio/detail/socket_ops.hpp>

namespace Vesk::Net {

void ServerSocket::Adopt(const boost::asio::ip::tcp& protocol, int descriptor, boost::system::error_code& error) {
    namespace ops = boost::asio::detail::socket_ops;
    assign(protocol, descriptor, error);
    // On failure the descriptor stays with the caller, which closes it.
    if (error) return;
    auto& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::user_set_non_blocking);
}

}  // namespace Vesk::Net
