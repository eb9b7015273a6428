#pragma once

#include <boost/system/error_code.hpp>

namespace Vesk::Platform {

// Results handed to a host and comparisons such as the connection-lost test speak in the
// Windows error numbers; Linux reports errno values. This is the one place that maps them.
constexpr int kWsaBadDescriptor = 10009;
constexpr int kWsaWouldBlock = 10035;
constexpr int kWsaNetworkDown = 10050;
constexpr int kWsaNetworkReset = 10052;
constexpr int kWsaConnectionAborted = 10053;
constexpr int kWsaConnectionReset = 10054;
constexpr int kWsaTimedOut = 10060;
constexpr int kWsaConnectionRefused = 10061;
constexpr int kOperationAborted = 995;
constexpr int kWsaTypeNotFound = 10109;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

// Linux errors without a Windows number keep their value under this bit, which Windows
// leaves to applications: such an error never equals a Windows system error (EREMOTEIO is
// 121 on Linux, the Windows semaphore time-out is 121 too).
constexpr int kUnmappedErrorFlag = 0x20000000;

// The Windows number of an errno value; a value without one comes back with
// kUnmappedErrorFlag set.
int ToWindowsError(int posix_errno);

// For the system and generic categories the Windows number of the error's value, and for
// name resolution's own categories the Windows resolver numbers; for any other category the
// value as it stands.
int ToWindowsError(const boost::system::error_code& error);

// True for errors of the operating system (system or generic category).
bool IsSystemCategory(const boost::system::error_code& error);

}  // namespace Vesk::Platform
