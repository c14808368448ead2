// This machine's addresses in the networks it is on, for the students'
// address when the server listens on all of them.
#pragma once

#include <string>
#include <vector>

// IPv4 addresses other than loopback and link-local, those of private
// networks (a classroom's) first.
std::vector<std::string> NetworkAddresses();

// An address as a URL's host: an IPv6 one in brackets.
std::string UrlHost(const std::string& address);
