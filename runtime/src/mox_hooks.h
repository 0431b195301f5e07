// Set-up and take-down of the runtime families that MOX_Init / MOX_Fini
// drive. Each family defines its own pair in its own file.
#pragma once

int mox_msgq_table_init();  // message-queue table: 0 or -1
void mox_msgq_table_fini();
int mox_tpool_table_init();  // thread-pool table: 0 or -1
void mox_tpool_table_fini();
int mox_aio_state_init();  // async I/O state and its two locks: 0 or -1
void mox_aio_state_fini();
void mox_timer_fini();    // timer-table lock
void mox_mempool_fini();  // memory pools
void mox_log_fini();      // debugger target off, file target off, writer thread stopped
