// The Windows build's way to the peers of the Linux side: gafren-peerhost,
// named in GAFREN_PEER_CONTROL by scripts/run-wine-tests.sh. A peer lives as
// long as its control connection, kept for the process object that stands
// for it here.
#pragma once

#include <string>
#include <vector>

#include "tests/common/testpeers.h"

namespace testpeers {
namespace remote {

// Why a peer program cannot be had here, for the skip message.
extern const char kLinuxOnly[];

// Starts a peer for *pProc with the host's command: the answer's words after
// "OK", or false with *pWhy.
bool Start(const CServerProcess* pProc, const std::vector<std::string>& words, std::vector<std::string>* pAnswer,
           std::string* pWhy);
// One command on a connection of its own, closed again.
bool Once(const std::vector<std::string>& words, std::vector<std::string>* pAnswer, std::string* pWhy);
// The log of *pProc's peer; empty when it has none.
std::string Log(const CServerProcess* pProc);
// The folder of *pProc's peer as this process reaches it (the Linux file
// system's drive); empty when it has none.
std::string Folder(const CServerProcess* pProc);
// Ends *pProc's connection and with it the peer.
void Stop(const CServerProcess* pProc);

}  // namespace remote
}  // namespace testpeers
