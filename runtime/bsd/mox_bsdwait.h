// What one wait on sockets can end in, for the shared socket code and the
// backends' waits.
#pragma once

enum EMoxWaitOnce {
    MOX_WAIT_ONCE_READY,        // a socket is ready
    MOX_WAIT_ONCE_IDLE,         // the wait's time ran out
    MOX_WAIT_ONCE_INTERRUPTED,  // a signal ended it early: wait again
    MOX_WAIT_ONCE_FAILED,       // the platform's last error says why
};

enum EMoxWaitFor { MOX_WAIT_READ, MOX_WAIT_WRITE, MOX_WAIT_CONNECT };
