// Test hooks of the runtime: internal, for the test programs only. They let
// a test reach failure paths and system files that a test cannot arrange.
#pragma once

// Non-zero: the kernel's random source reports failure to every caller
// (MOX_RandBytes gives -1) until the hook is called again with 0.
void MOX_TestSetRandFailure(int fail);

// Lease folders the adapter list reads instead of the system's: the
// systemd-networkd folder (files named by interface index) and one
// dhclient-style folder. Both null: the system's folders again.
void MOX_TestSetLeaseFolders(const char* networkdFolder, const char* clientFolder);
