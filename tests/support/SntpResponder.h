#pragma once
// A scriptable SNTP server on 127.0.0.1 for tests and the demo.
//
//   SntpResponder ntp;                 // an ephemeral port
//   ntp.setSkew(2.5);                  // its clock runs 2.5 s ahead of the system clock
//   config servers = {ntp.address()};  // "127.0.0.1:<port>"
//   ntp.setFault(SntpResponder::Fault::Stratum0);
//
// Every query is answered at once on the responder's own thread (unless the
// fault is Silent), with the fault applied to the reply. Every member may be
// called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace yx::test {

class SntpResponder {
  public:
    enum class Fault {
        None,
        Silent,          // no reply at all
        WrongOriginate,  // originate is not the query's transmit value
        ClientMode,      // mode 3 instead of 4
        Stratum0,        // "no time" (a kiss-o'-death)
        Leap3,           // leap indicator 3: clock not synchronised
        Short,           // 40 bytes instead of 48
        ZeroTransmit,    // transmit time 0
        OtherPort,       // a good reply, sent from another socket
    };

    SntpResponder();
    ~SntpResponder();
    SntpResponder(const SntpResponder&) = delete;
    SntpResponder& operator=(const SntpResponder&) = delete;

    std::uint16_t port() const;
    std::string address() const;  // "127.0.0.1:<port>"

    void setSkew(double seconds);  // seconds ahead of the system clock
    void setFault(Fault fault);
    std::size_t requests() const;  // queries received
    std::size_t replies() const;   // replies sent

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yx::test
