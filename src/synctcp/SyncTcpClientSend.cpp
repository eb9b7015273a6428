/*
 * Carries out one request on a connection of its own; if connecting fails, that code is returned
 * and the reply is not touched.
 */
#include "VeskNet/SyncTcp.h"
#include "synctcp/TCPSyncClient.h"

namespace Vesk::Net {

int SyncTcpClientSend(SyncTcpClientReplyInfo& reply, const SyncTcpClientSendInfo& request,
                      const TcpClientConnectParam& param) {
    CTCPSyncClient client(param);
    const int connected = client.Connect();
    if (connected != 0) return connected;
    const int result = client.SendData(reply, request);
    client.Disconnect();
    return result;
}

}  // namespace Vesk::Net
