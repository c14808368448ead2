/*
 * Finds the IPv4 addresses under which other machines may reach this one, and writes an address in
 * the form a URL needs. NetworkAddresses asks the platform's Interfaces for the list, of which
 * there is one version for Windows and one for POSIX systems. Both pass each address through Add,
 * which drops what is not IPv4 or not wanted and keeps the rest as a number with its text. The
 * number then serves to put private addresses first, and the text is what is returned. A failed
 * system query gives an empty list, not an error.
 */
#include "addresses.h"

#include <algorithm>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets' headers, which must come before windows.h.
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace {

// Host order.
bool Wanted(std::uint32_t address)
{
    const bool loopback = (address >> 24) == 127;
    // An interface gives itself such an address when it got none from the network, so it is of
    // little use to hand to others.
    const bool linkLocal = (address >> 16) == 0xA9FE;  // 169.254/16
    return address != 0 && !loopback && !linkLocal;
}

// Takes host order, as Wanted does; in network order on a little-endian machine the shifts would
// test the wrong octets.
bool Private(std::uint32_t address)
{
    return (address >> 24) == 10 || (address >> 20) == 0xAC1 || (address >> 16) == 0xC0A8;
}

// Takes the address in network order, as the system gave it, unlike Wanted and Private. If the
// conversion fails the text is empty.
std::string Text(const in_addr& address)
{
    // INET_ADDRSTRLEN has room for the longest dotted address and its terminating zero.
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
}

// The one filter for both versions of Interfaces: whatever they pass in, only wanted IPv4
// addresses are added.
void Add(std::vector<std::pair<std::uint32_t, std::string>>& found, const sockaddr* address)
{
    // An interface without an address comes from getifaddrs with a null pointer. The family must
    // be checked before the cast below, since sockaddr_in describes an AF_INET address only.
    if (address == nullptr || address->sa_family != AF_INET) {
        return;
    }
    const in_addr ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    // The bytes come in network order; the range checks shift a host-order number.
    const std::uint32_t host = ntohl(ip.s_addr);
    if (Wanted(host)) {
        // The number is kept beside the text so that sorting need not parse the text again.
        found.emplace_back(host, Text(ip));
    }
}

#ifdef _WIN32
// Asks for the adapters in two calls, the first of which may only tell how large the buffer must
// be.
std::vector<std::pair<std::uint32_t, std::string>> Interfaces()
{
    std::vector<std::pair<std::uint32_t, std::string>> found;
    // Both an input and an output: the call reads the buffer's size here and, when it is too
    // small, writes the size it needs.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    if (GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size) == ERROR_BUFFER_OVERFLOW) {
        // Resizing may move the buffer, so the pointer has to be taken from it again.
        buffer.resize(size);
        adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    }
    // The list read below is this call's, whether or not the first one already fitted. If it
    // fails, for example because the adapters have grown in number since, the result is empty.
    if (GetAdaptersAddresses(AF_INET, flags, nullptr, adapters, &size) != NO_ERROR) {
        return found;
    }
    // The adapters and their addresses are linked structures inside the buffer, which must live
    // and keep its place until the loop ends.
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
        // An adapter that is not up, such as one with its cable out, may still have an address,
        // but nobody reaches the machine by it.
        if (adapter->OperStatus != IfOperStatusUp) {
            continue;
        }
        // One adapter can have several addresses, and each is offered to Add.
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            Add(found, unicast->Address.lpSockaddr);
        }
    }
    return found;
}
#else
// getifaddrs allocates the list itself, so no size is guessed here, but the list has to be freed.
std::vector<std::pair<std::uint32_t, std::string>> Interfaces()
{
    std::vector<std::pair<std::uint32_t, std::string>> found;
    ifaddrs* all = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (getifaddrs(&all) != 0) {
        return found;
    }
    // An interface appears once for each of its addresses, those of other families included; Add
    // passes over these.
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        Add(found, entry->ifa_addr);
    }
    // By now found has its own numbers and strings and points at nothing in the list.
    freeifaddrs(all);
    return found;
}
#endif

}  // namespace

std::vector<std::string> NetworkAddresses()
{
    auto found = Interfaces();
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return Private(a.first) && !Private(b.first); });
    std::vector<std::string> addresses;
    for (const auto& [host, text] : found) {
        // Two interfaces may report the same address; its first place in the order is kept. The
        // list is short enough for a linear search.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.push_back(text);
        }
    }
    return addresses;
}

std::string UrlHost(const std::string& address)
{
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}
