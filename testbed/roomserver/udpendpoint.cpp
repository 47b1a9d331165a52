#include "testbed/roomserver/udpendpoint.h"

namespace roomserver {

class UdpEndpoint::Impl {};

UdpEndpoint::UdpEndpoint(UdpEvents& events) : events_(events) {}
UdpEndpoint::~UdpEndpoint() { Stop(); }
bool UdpEndpoint::Start(uint32_t, uint16_t, uint32_t, std::string&) { return true; }
void UdpEndpoint::Stop() {}
void UdpEndpoint::Send(uint32_t, uint16_t, uint16_t, const Bytes&) {}
void UdpEndpoint::Close(uint32_t, uint16_t) {}

}  // namespace roomserver
