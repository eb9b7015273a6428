/*
 * Translates error numbers on Linux into the Windows numbers that callers compare against. An
 * error_code is first sorted by its category, because the same small integer means different
 * things in different ones: system and generic errors go through the errno switch, the others
 * through the resolver mapping. Nothing here keeps state, so it can be called from several threads
 * at once.
 */
#include "platform/WinError.h"

#include <boost/asio/error.hpp>

#include <netdb.h>
#include <cerrno>

namespace Vesk::Platform {

// Apply this once, to a raw errno value. A number that is already translated matches no case and
// would come back flagged: 10054 would turn into 0x20002746.
int ToWindowsError(int posix_errno) {
    switch (posix_errno) {
        case 0:
            return 0;
        case EINTR:
            return 10004;
        case EBADF:
            return kWsaBadDescriptor;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
            return 10024;
        // EWOULDBLOCK has the same value as EAGAIN on Linux, so this case covers both, and a
        // second label for it would not compile.
        case EAGAIN:
            return kWsaWouldBlock;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return kWsaNetworkDown;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return kWsaNetworkReset;
        case ECONNABORTED:
            return kWsaConnectionAborted;
        case ECONNRESET:
            return kWsaConnectionReset;
        case EPIPE:
            return kWsaConnectionReset;  // a write to a reset peer
        case ENOBUFS:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
            return 10058;
        case ETOOMANYREFS:
            return 10059;
        case ETIMEDOUT:
            return kWsaTimedOut;
        case ECONNREFUSED:
            return kWsaConnectionRefused;
        case ELOOP:
            return 10062;
        case ENAMETOOLONG:
            return 10063;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        case ECANCELED:
            return kOperationAborted;
        default:
            // ENOENT, which is 2, comes back as 0x20000002; clearing the flag bit gives the errno
            // value again.
            return posix_errno | kUnmappedErrorFlag;
    }
}

// Both categories carry errno numbers on Linux, which is what makes the value fit for the errno
// switch.
bool IsSystemCategory(const boost::system::error_code& error) {
    return error.category() == boost::system::system_category() ||
           error.category() == boost::system::generic_category();
}

namespace {

// Name resolution reports its own numbers on Linux (netdb and getaddrinfo codes).
int ResolverToWindows(const boost::system::error_code& error) {
    // The category has to be tested before the value: HOST_NOT_FOUND is 1 here, while 1 as an
    // errno value is EPERM.
    if (error.category() == boost::asio::error::get_netdb_category()) {
        switch (error.value()) {
            case HOST_NOT_FOUND:
                return kWsaHostNotFound;
            case TRY_AGAIN:
                return kWsaTryAgain;
            case NO_RECOVERY:
                return kWsaNoRecovery;
            case NO_DATA:
                return kWsaNoData;
            default:
                return error.value();
        }
    }
    // Asio's resolver reports an unknown service and an unsupported socket type in this category,
    // and turns other EAI codes into netdb or system errors beforehand.
    if (error.category() == boost::asio::error::get_addrinfo_category()) {
        switch (error.value()) {
            case EAI_SERVICE:
                return kWsaTypeNotFound;
            case EAI_SOCKTYPE:
                return 10044;
            default:
                return error.value();
        }
    }
    // Asio's end of stream belongs to neither resolver category, so it leaves here with its own
    // value and without the unmapped flag.
    return error.value();
}

}  // namespace

// value() is an int, so the inner call picks the errno overload and does not recurse. A
// default-constructed error_code has the system category and value 0, and so gives 0.
int ToWindowsError(const boost::system::error_code& error) {
    return IsSystemCategory(error) ? ToWindowsError(error.value()) : ResolverToWindows(error);
}

}  // namespace Vesk::Platform
