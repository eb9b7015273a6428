#pragma once

namespace Vesk::Net {

// What the start and stop code sees of a listener, plain or TLS.
class CHttpListenerBase {
public:
    // Closes the acceptor and the server's sessions; 6 when the acceptor was not open.
    virtual int Stop() = 0;
    // Read mode of the connections accepted from now on (plain servers only).
    virtual void SetBigBodyMode(bool bigBody) = 0;

protected:
    ~CHttpListenerBase() = default;
};

}  // namespace Vesk::Net
