// The control connections of the remote servers of the Windows test build:
// one per object that stands for a server run by `devsim --control` on the
// Linux side, found by that object's address.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {
namespace remote {

// Opens the owner's connection unless it has one; false (with the reason on
// stderr) when no control server can be reached.
bool Link(const void* pOwner);
bool Linked(const void* pOwner);
void Unlink(const void* pOwner);

// One command under the owner's lock; the answer's words after "OK". A wait
// on the server side gets uExtraMs on top of the usual answer time.
bool Command(const void* pOwner, std::mutex& lock, const std::vector<std::string>& words,
             std::vector<std::string>* pAnswer = nullptr, uint32_t uExtraMs = 0);
// A number answered alone; 0 when the server cannot be asked.
uint64_t Number(const void* pOwner, std::mutex& lock, const std::vector<std::string>& words, uint32_t uExtraMs = 0);

}  // namespace remote
}  // namespace devsim
