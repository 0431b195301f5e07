// What the counted start and stop need from a backend. The start calls
// these under the start lock, in the order the header lists them.
#pragma once

#include <cstdint>
#include <mutex>

bool mox_sockets_start();  // the socket layer, where the platform has one to start
void mox_sockets_stop();
bool mox_tls_slot_reserve();  // the process-wide thread-local slot
void mox_tls_slot_release();
bool mox_tls_slot_set(uint32_t value);
uint32_t mox_tls_slot_get();
void mox_extras_load();  // what may be missing without failing the start
void mox_extras_unload();

// The start lock, for backends whose loaded extras are read under it.
std::mutex& mox_start_lock();
