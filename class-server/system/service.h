// What a service manager (systemd) expects of the server, and the files an
// administrator keeps for it: readiness and reloads told through
// sd_notify, the teacher's token kept in a file of its own.
#pragma once

#include <filesystem>
#include <string>

// Started by a service manager: NOTIFY_SOCKET or INVOCATION_ID set.
bool UnderServiceManager();
// "READY=1", "RELOADING=1", "STOPPING=1": nothing without a service manager.
void TellServiceManager(const char* state);

// The teacher's token from `file`; where it is missing, a new one made and
// written there, readable by its owner only. An InputError where the file
// cannot be read or holds no token.
std::string TokenFromFile(const std::filesystem::path& file);
